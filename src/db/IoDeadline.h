#pragma once

#include <chrono>

// Bounds every wait of the client library on the current thread by one deadline: the library's
// own timeouts apply to each read on its own, so a server that sends one byte at a time could
// otherwise hold a login for minutes. Installed on a session with install(); active while a
// Scope lives on the thread that uses the session.
namespace IoDeadline {

using Clock = std::chrono::steady_clock;

// Sets the library's wait function on the session; false when the library refuses it.
bool install(struct st_mysql *mysql);

class Scope {
public:
    explicit Scope(Clock::time_point deadline);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const Clock::time_point *m_previous;
    Clock::time_point m_deadline;
};

} // namespace IoDeadline
