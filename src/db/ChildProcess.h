#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

// A program started from this one, in a session of its own (a terminal's signals and the
// window's process group are not its), with nothing of ours open in it but what it is given:
// its input from bytes given here or from /dev/null, its output appended to a file or dropped.
class ChildProcess {
public:
    // Starts program; throws Exception when it cannot be started.
    ChildProcess(const QString &program, const QStringList &arguments, const QString &outputFile = QString(),
                 const QByteArray &input = QByteArray());
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }
    // Feeds what is left of the input and looks whether the program has ended, without waiting:
    // its exit status (128 + the signal when a signal ended it), or nothing while it runs.
    std::optional<int> poll();
    // Leaves the program running when this object goes (a server that outlives the window).
    void detach() { m_detached = true; }

    // The program's path: looked for on PATH, and in the sbin folder beside each bin folder
    // there (server programs live in /usr/sbin, which a user's PATH often lacks). Empty when
    // it is nowhere.
    static QString find(const QString &name);

private:
    void feed();

    pid_t m_pid = -1;
    int m_input = -1;
    QByteArray m_pending;
    std::optional<int> m_status;
    bool m_detached = false;
};
