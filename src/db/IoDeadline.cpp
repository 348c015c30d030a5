#include "db/IoDeadline.h"

#include <mysql.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace IoDeadline {

namespace {

thread_local const Clock::time_point *currentDeadline = nullptr;

// The library's contract: wait until the socket is ready (> 0), the time is up (0), or an
// error (< 0); timeoutMs <= 0 means no limit of the library's own.
int waitForSocket(my_socket fd, my_bool isRead, int timeoutMs)
{
    Clock::time_point until = Clock::time_point::max();
    if (timeoutMs > 0)
        until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (currentDeadline)
        until = std::min(until, *currentDeadline);
    pollfd pfd{fd, short(isRead ? POLLIN : POLLOUT), 0};
    for (;;) {
        int wait = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return 0;
            wait = int(left);
        }
        const int ready = poll(&pfd, 1, wait);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

} // namespace

bool install(MYSQL *mysql)
{
    return mysql_optionsv(mysql, MARIADB_OPT_IO_WAIT, &waitForSocket) == 0;
}

Scope::Scope(Clock::time_point deadline) : m_previous(currentDeadline), m_deadline(deadline)
{
    currentDeadline = &m_deadline;
}

Scope::~Scope()
{
    currentDeadline = m_previous;
}

} // namespace IoDeadline
