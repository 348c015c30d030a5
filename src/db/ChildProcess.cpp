#include "db/ChildProcess.h"

#include "core/Exception.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char **environ;

namespace {

// posix_spawn's attributes and file actions, released on every way out.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

int exitStatus(int status)
{
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments, const QString &outputFile,
                           const QByteArray &input)
    : m_pending(input)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    // A session of its own; signals back to their defaults, whatever this process set.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    int pipeEnds[2] = {-1, -1};
    if (!input.isEmpty()) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw Exception(QStringLiteral("Cannot start %1: %2").arg(program, qt_error_string(errno)));
        posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    const QByteArray output = outputFile.isEmpty() ? QByteArrayLiteral("/dev/null") : QFile::encodeName(outputFile);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, output.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    // Whatever this process has open and did not mark close-on-exec stays ours.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    const int error = posix_spawn(&m_pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (pipeEnds[0] >= 0)
        ::close(pipeEnds[0]);
    if (error != 0) {
        if (pipeEnds[1] >= 0)
            ::close(pipeEnds[1]);
        m_pid = -1;
        throw Exception(QStringLiteral("Cannot start %1: %2").arg(program, qt_error_string(error)));
    }
    m_input = pipeEnds[1];
    if (m_input >= 0) {
        ::fcntl(m_input, F_SETFL, ::fcntl(m_input, F_GETFL) | O_NONBLOCK);
        feed();
    }
}

ChildProcess::~ChildProcess()
{
    if (m_input >= 0)
        ::close(m_input);
    // A program dropped while it runs is stopped and waited for: it leaves no zombie behind.
    // What it started goes too (the server mariadb-install-db runs would go on writing into a
    // folder being removed): they share the session it leads, and so its process group.
    if (m_pid > 0 && !m_status && !m_detached) {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Its children are not ours to reap: the group is empty once their new parent has.
        const QDeadlineTimer deadline(5000);
        while (::kill(-m_pid, 0) == 0 && !deadline.hasExpired())
            QThread::msleep(5);
    }
}

namespace {

// A write to a program that stopped reading raises SIGPIPE, whose default ends this process:
// it is held back while writing, and taken off again if the write raised it.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

} // namespace

void ChildProcess::feed()
{
    while (m_input >= 0 && !m_pending.isEmpty()) {
        const ssize_t n = writeWithoutSigpipe(m_input, m_pending.constData(), size_t(m_pending.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n < 0) { // the program stopped reading: what it makes of that shows in its status
            m_pending.clear();
            break;
        }
        m_pending.remove(0, n);
    }
    if (m_input >= 0 && m_pending.isEmpty()) {
        ::close(m_input);
        m_input = -1;
    }
}

std::optional<int> ChildProcess::poll()
{
    if (m_status)
        return m_status;
    feed();
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = exitStatus(status);
    return m_status;
}

QString ChildProcess::find(const QString &name)
{
    const QStringList path = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    QStringList folders;
    for (const QString &folder : path) {
        folders << folder;
        if (QFileInfo(folder).fileName() == QLatin1String("bin"))
            folders << QDir(folder).filePath(QStringLiteral("../sbin"));
    }
    const QString found = QStandardPaths::findExecutable(name, folders);
    return found.isEmpty() ? found : QDir::cleanPath(found);
}
