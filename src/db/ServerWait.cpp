#include "db/ServerWait.h"

#include <mysql.h>

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace ServerWait {

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait goes without running the idle hook: short enough for a window to repaint
// and answer, long enough that an ordinary answer (well under a millisecond) never needs it.
constexpr int sliceMs = 10;

thread_local IdleScope *currentScope = nullptr;

} // namespace

bool enableOn(MYSQL *mysql)
{
    return mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0) == 0;
}

int wait(MYSQL *mysql, int status)
{
    pollfd pfd{mysql_get_socket(mysql), 0, 0};
    if (status & MYSQL_WAIT_READ)
        pfd.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE)
        pfd.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT)
        pfd.events |= POLLPRI;
    // The library's own read and write timeouts, which it leaves to us in this mode.
    const bool bounded = status & MYSQL_WAIT_TIMEOUT;
    const Clock::time_point until =
        bounded ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql))
                : Clock::time_point::max();
    for (;;) {
        int timeout = currentScope ? sliceMs : -1;
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return MYSQL_WAIT_TIMEOUT;
            timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
        }
        const int ready = poll(&pfd, 1, timeout);
        if (ready > 0) {
            int events = 0;
            if (pfd.revents & (POLLIN | POLLHUP | POLLERR))
                events |= MYSQL_WAIT_READ;
            if (pfd.revents & (POLLOUT | POLLHUP | POLLERR))
                events |= MYSQL_WAIT_WRITE;
            if (pfd.revents & POLLPRI)
                events |= MYSQL_WAIT_EXCEPT;
            // A closed or failed socket: let the library find out and report it.
            return events ? events : status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        }
        if (ready < 0 && errno != EINTR)
            return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        if (ready == 0 && currentScope && currentScope->m_hook)
            currentScope->m_hook();
    }
}

int query(MYSQL *mysql, const char *sql, unsigned long length)
{
    int error = 0;
    run(
        mysql, [&] { return mysql_real_query_start(&error, mysql, sql, length); },
        [&](int events) { return mysql_real_query_cont(&error, mysql, events); });
    return error;
}

IdleScope::IdleScope(std::function<void()> hook) : m_previous(currentScope), m_hook(std::move(hook))
{
    currentScope = this;
}

IdleScope::~IdleScope()
{
    currentScope = m_previous;
}

} // namespace ServerWait
