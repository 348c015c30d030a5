#pragma once

#include <functional>

struct st_mysql;

// Runs the client library's non-blocking calls to their end on the calling thread. While the
// server has not answered, the thread waits on the socket in slices and, while an IdleScope
// lives, runs its hook between them (the window's event loop during long work): a statement
// that waits for a lock or a slow disk no longer freezes the thread that sent it. The session
// must have the library's non-blocking mode on (see enableOn).
namespace ServerWait {

// Turns the session's non-blocking mode on; false when the library refuses.
bool enableOn(st_mysql *mysql);

// Waits for what a suspended call asked for (the library's MYSQL_WAIT_* bits) and returns
// what happened, in the same bits.
int wait(st_mysql *mysql, int status);

// Sends a statement as text and waits for its reply; returns the library's error flag (0 when
// the statement succeeded), its details on the session.
int query(st_mysql *mysql, const char *sql, unsigned long length);

// Runs start(), then cont(events) while the call is suspended. Both return the library's wait
// status: 0 once the call is done.
template <class Start, class Continue> void run(st_mysql *mysql, Start start, Continue cont)
{
    for (int status = start(); status != 0;)
        status = cont(wait(mysql, status));
}

// While one lives on the thread, a wait longer than a slice runs hook between slices. Scopes
// nest; the innermost hook runs.
class IdleScope {
public:
    explicit IdleScope(std::function<void()> hook);
    ~IdleScope();
    IdleScope(const IdleScope &) = delete;
    IdleScope &operator=(const IdleScope &) = delete;

private:
    IdleScope *m_previous;
    std::function<void()> m_hook;
    friend int wait(st_mysql *, int);
};

} // namespace ServerWait
