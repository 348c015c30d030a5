#include "db/IoDeadline.h"

#include <mysql.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace IoDeadline {

namespace {

thread_local const Scope *currentScope = nullptr;

// The library's contract: wait until the socket is ready (> 0), the time is up (0), or an
// error (< 0); timeoutMs <= 0 means no limit of the library's own.
int waitForSocket(my_socket fd, my_bool isRead, int timeoutMs)
{
    Clock::time_point until = Clock::time_point::max();
    if (timeoutMs > 0)
        until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (currentScope)
        until = std::min(until, currentScope->deadline());
    pollfd pfd{fd, short(isRead ? POLLIN : POLLOUT), 0};
    for (;;) {
        if (currentScope && currentScope->cancelled())
            return 0;
        int wait = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return 0;
            wait = int(left);
        }
        if (currentScope && currentScope->cancellable())
            wait = wait < 0 ? int(cancelCheckInterval.count()) : std::min(wait, int(cancelCheckInterval.count()));
        const int ready = poll(&pfd, 1, wait);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return ready;
    }
}

} // namespace

bool install(MYSQL *mysql)
{
    return mysql_optionsv(mysql, MARIADB_OPT_IO_WAIT, &waitForSocket) == 0;
}

Scope::Scope(Clock::time_point deadline, const std::atomic<bool> *cancelled)
    : m_previous(currentScope), m_deadline(deadline), m_cancelled(cancelled)
{
    currentScope = this;
}

Scope::~Scope()
{
    currentScope = m_previous;
}

} // namespace IoDeadline
