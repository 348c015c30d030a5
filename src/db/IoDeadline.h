#pragma once

#include <chrono>

#include <atomic>

// Bounds every wait of the client library on the current thread by one deadline: the library's
// own timeouts apply to each read on its own, so a server that sends one byte at a time could
// otherwise hold a login for minutes. Installed on a session with install(); active while a
// Scope lives on the thread that uses the session. A scope may also be cancelled from another
// thread: its waits then end as if the time were up, within one poll slice.
namespace IoDeadline {

using Clock = std::chrono::steady_clock;

// Sets the library's wait function on the session; false when the library refuses it.
bool install(struct st_mysql *mysql);

class Scope {
public:
    explicit Scope(Clock::time_point deadline, const std::atomic<bool> *cancelled = nullptr);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    Clock::time_point deadline() const { return m_deadline; }
    bool cancellable() const { return m_cancelled != nullptr; }
    bool cancelled() const { return m_cancelled && m_cancelled->load(); }

private:
    const Scope *m_previous;
    Clock::time_point m_deadline;
    const std::atomic<bool> *m_cancelled;
};

// How often a cancellable wait looks at its flag.
constexpr std::chrono::milliseconds cancelCheckInterval{20};

} // namespace IoDeadline
