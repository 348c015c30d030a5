/*
 * Turns signals into an orderly close on the event loop: the handler writes a byte to a pipe, the
 * notifier sees it, and handle drains the pipe and closes the windows. The pipe must exist before
 * the handlers are installed, and the former handlers must be back before it is closed.
 */
#include "ui/CloseOnSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

constexpr int signalsHandled[] = {SIGTERM, SIGHUP, SIGINT};

// The handler only writes a byte here: the rest is done on the event loop.
int wakeUp[2] = {-1, -1};
struct sigaction before[std::size(signalsHandled)];

void onSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeUp[1], &byte, 1);
    errno = saved;
}

} // namespace

CloseOnSignals::CloseOnSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("nodebank: cannot make the pipe for signals");
    m_notifier = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CloseOnSignals::handle);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(signalsHandled); ++i)
        ::sigaction(signalsHandled[i], &action, &before[i]);
}

CloseOnSignals::~CloseOnSignals()
{
    for (size_t i = 0; i < std::size(signalsHandled); ++i)
        ::sigaction(signalsHandled[i], &before[i], nullptr);
    delete m_notifier;
    ::close(wakeUp[0]);
    ::close(wakeUp[1]);
    wakeUp[0] = wakeUp[1] = -1;
}

void CloseOnSignals::handle()
{
    char bytes[64];
    // Bytes left behind would make the notifier fire again; the non-blocking read ends the loop
    // once the pipe is empty.
    while (::read(wakeUp[0], bytes, sizeof bytes) > 0) {
    }
    m_requested = true;
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}
