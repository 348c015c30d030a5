#include "db/PrivateServer.h"

#include "core/Exception.h"
#include "db/ChildProcess.h"
#include "db/OwnerOnlyFiles.h"
#include "db/SiteConfig.h"
#include "db/UserName.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

namespace PrivateServer {

namespace {

constexpr int startSeconds = 60;
constexpr int stopSeconds = 60;
constexpr int installSeconds = 300;

// The mark of a server a program started: the last program that uses it stops it.
const QLatin1String startedMark("started-by-nodebank");
// The mark of a server being made: a folder that still has it after the program ended was
// left half made, and holds nothing of the user's.
const QLatin1String makingMark("being-made-by-nodebank");

QString in(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

// Runs waiting.idle() until done() holds or the time is up; EAbort when the user asks to stop.
template <class Done> bool waitUntil(Done done, int seconds, const Waiting &waiting)
{
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (waiting.cancelled && waiting.cancelled())
            throw EAbort();
        if (waiting.idle)
            waiting.idle();
        QThread::msleep(20);
    }
    return true;
}

// For FileLock::lock: runs idle, and gives up when the user asks to stop.
std::function<bool()> keepWaiting(const Waiting &waiting)
{
    return [&waiting] {
        if (waiting.cancelled && waiting.cancelled())
            return false;
        if (waiting.idle)
            waiting.idle();
        return true;
    };
}

bool answers(const QString &socket)
{
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The last lines of a log, for a message that says why a program failed.
QString tail(const QString &file, int lines = 6)
{
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(%1 cannot be read)").arg(file);
    if (log.size() > 16384)
        log.seek(log.size() - 16384);
    QStringList all = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return all.mid(qMax(0, all.size() - lines)).join(u'\n');
}

QString program(const QString &name)
{
    const QString path = ChildProcess::find(name);
    if (path.isEmpty())
        throw NotInstalled(QStringLiteral("%1 (in the package mariadb-server)").arg(name));
    return path;
}

// What must be installed to make a server, before anything is made.
void checkInstalled()
{
    QStringList missing;
    for (const char *name : {"mariadbd", "mariadb-install-db", "mariadb"}) {
        if (ChildProcess::find(QLatin1String(name)).isEmpty())
            missing << QLatin1String(name);
    }
    if (!missing.isEmpty())
        throw NotInstalled(QStringLiteral("%1 (in the package mariadb-server)").arg(missing.join(QStringLiteral(", "))));
}

// The server could not bind its socket, but only says so once it starts, after an install: a
// Unix socket's path holds at most 107 bytes.
void checkSocketFits(const QString &folder)
{
    const QByteArray socket = QFile::encodeName(socketPath(folder));
    if (size_t(socket.size()) >= sizeof(sockaddr_un::sun_path))
        throw Exception(QStringLiteral("The private database server's folder %1 lies too deep: its socket %2 would be "
                                       "%3 bytes long, and a Unix socket's path holds at most %4. Use a shorter folder "
                                       "(private_server, or XDG_DATA_HOME for the one a first start makes).")
                            .arg(folder, socketPath(folder), QString::number(socket.size()),
                                 QString::number(sizeof(sockaddr_un::sun_path) - 1)));
}

// The folder must be a private server of the user's own: theirs, closed to everyone else.
void checkFolder(const QString &folder)
{
    checkSocketFits(folder);
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Exception(QStringLiteral("The private database server's folder %1 (private_server) does not exist").arg(folder));
    if (info.st_uid != ::geteuid())
        throw Exception(QStringLiteral("The private database server's folder %1 belongs to another user (%2); "
                                       "a private server's folder must be your own")
                            .arg(folder, userName(info.st_uid)));
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        throw Exception(QStringLiteral("The private database server's folder %1 is open to other users; "
                                       "restrict it with: chmod 700 %1")
                            .arg(folder));
    if (!QFileInfo::exists(in(folder, QStringLiteral("data/mysql"))))
        throw Exception(QStringLiteral("The private database server's folder %1 holds no database (there is no "
                                       "%1/data); private_server names the folder a server was made in")
                            .arg(folder));
}

void removeMark(const QString &folder, const QString &mark)
{
    QFile::remove(in(folder, mark));
}

void setMark(const QString &folder, const QString &mark)
{
    QFile file(in(folder, mark));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

bool marked(const QString &folder, const QString &mark)
{
    return QFileInfo::exists(in(folder, mark));
}

bool gone(pid_t pid)
{
    int status = 0;
    // Reaps it when it is this process's child; ESRCH once it is gone for good.
    ::waitpid(pid, &status, WNOHANG);
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool sameFile(const QByteArray &a, const QByteArray &b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.constData(), &first) == 0 && ::stat(b.constData(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

// The server running from folder, by the PID it wrote. A server that died left its PID
// behind, which the system may since have given to any other process of the user's: the PID
// counts only while its process is a server of this folder's data.
std::optional<pid_t> runningServer(const QString &folder)
{
    QFile pidFile(in(folder, QStringLiteral("mysqld.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt(&ok));
    if (!ok || pid <= 1)
        return std::nullopt;
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!commandLine.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = QFile::encodeName(in(folder, QStringLiteral("data")));
    const QByteArray option("--datadir=");
    for (const QByteArray &argument : commandLine.readAll().split('\0')) {
        if (argument.startsWith(option) && sameFile(argument.mid(option.size()), data))
            return pid;
    }
    return std::nullopt;
}

// Kills whatever works on folder's data, with the process group each leads: what a program
// killed while it made the server left behind (its installer and the installer's own server,
// the server it started). The data goes next, so none of it is worth a clean stop.
void killLeftovers(const QString &folder)
{
    const QByteArray data = QFile::encodeName(in(folder, QStringLiteral("data")));
    const QByteArray option("--datadir=");
    QList<pid_t> killed;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid == ::getpid())
            continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!commandLine.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &argument : commandLine.readAll().split('\0')) {
            if (argument.startsWith(option)
                && (argument.mid(option.size()) == data || sameFile(argument.mid(option.size()), data))) {
                // Programs that nodebank starts lead a session of their own, and so a group.
                ::kill(::getpgid(pid) == pid ? -pid : pid, SIGKILL);
                killed << pid;
                break;
            }
        }
    }
    for (const pid_t pid : std::as_const(killed))
        waitUntil([pid] { return gone(pid); }, 10, Waiting{});
}

// Stops the server by the PID it wrote; a server that does not stop in time is killed.
void stop(const QString &folder)
{
    const std::optional<pid_t> running = runningServer(folder);
    if (!running || ::kill(*running, SIGTERM) != 0)
        return;
    const pid_t pid = *running;
    if (!waitUntil([pid] { return gone(pid); }, stopSeconds, Waiting{})) {
        ::kill(pid, SIGKILL);
        waitUntil([pid] { return gone(pid); }, 5, Waiting{});
    }
}

// Starts the server in folder and waits until it answers on its socket.
void start(const QString &folder, const Waiting &waiting)
{
    const QString socket = socketPath(folder);
    const QString log = in(folder, QStringLiteral("mysqld.err"));
    ChildProcess server(program(QStringLiteral("mariadbd")),
                        {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + in(folder, QStringLiteral("data")),
                         QStringLiteral("--socket=") + socket,
                         QStringLiteral("--pid-file=") + in(folder, QStringLiteral("mysqld.pid")),
                         QStringLiteral("--skip-networking"), QStringLiteral("--skip-name-resolve"),
                         QStringLiteral("--user=") + userName(::geteuid()), QStringLiteral("--log-error=") + log,
                         QStringLiteral("--character-set-server=utf8mb4"),
                         QStringLiteral("--collation-server=utf8mb4_unicode_ci"),
                         QStringLiteral("--innodb-buffer-pool-size=512M"), QStringLiteral("--max-allowed-packet=64M")});
    std::optional<int> ended;
    // Left running only once it answers; cancelled or failed, it is stopped (the destructor).
    const bool ready = waitUntil([&] { return answers(socket) || (ended = server.poll()); }, startSeconds, waiting);
    if (ended)
        throw Exception(QStringLiteral("The private database server in %1 stopped while starting (status %2). "
                                       "The end of its log %3:\n%4")
                            .arg(folder, QString::number(*ended), log, tail(log)));
    if (!ready) {
        ::kill(server.pid(), SIGTERM);
        waitUntil([&] { return server.poll().has_value(); }, stopSeconds, Waiting{});
        throw Exception(QStringLiteral("The private database server in %1 did not answer within %2 s. "
                                       "The end of its log %3:\n%4")
                            .arg(folder, QString::number(startSeconds), log, tail(log)));
    }
    server.detach();
    setMark(folder, startedMark);
}

// Runs a program to its end; its output goes to log, which a failure quotes.
void runToEnd(const QString &name, const QStringList &arguments, const QString &log, const QByteArray &input,
              const Waiting &waiting)
{
    ChildProcess child(program(name), arguments, log, input);
    std::optional<int> status;
    if (!waitUntil([&] { return (status = child.poll()).has_value(); }, installSeconds, waiting))
        throw Exception(QStringLiteral("%1 did not finish within %2 s (its output: %3)").arg(name, QString::number(installSeconds), log));
    if (*status != 0)
        throw Exception(QStringLiteral("%1 failed (status %2). The end of its output %3:\n%4")
                            .arg(name, QString::number(*status), log, tail(log)));
}

QString newPassword()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// The password of a server that a run of scripts/db or an earlier program made, from its
// client.cnf; empty when there is none.
QString passwordOf(const QString &folder)
{
    QFile file(in(folder, QStringLiteral("client.cnf")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("password="))
            return QString::fromUtf8(line.mid(int(std::strlen("password="))).trimmed());
    }
    return {};
}

// Makes the server and its database in folder, which holds none; leaves it running.
void make(const QString &folder, const QString &password, const QByteArray &sql, const Waiting &waiting)
{
    setMark(folder, makingMark);
    const QString log = in(folder, QStringLiteral("install.log"));
    runToEnd(QStringLiteral("mariadb-install-db"),
             {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + in(folder, QStringLiteral("data")),
              QStringLiteral("--user=") + userName(::geteuid()), QStringLiteral("--auth-root-authentication-method=normal"),
              QStringLiteral("--skip-test-db")},
             log, QByteArray(), waiting);
    // Networking stays off, so root is never reachable without its password.
    start(folder, waiting);
    const QByteArray secure = QStringLiteral(
        "DELETE FROM mysql.global_priv WHERE User='' OR (User='root' AND Host NOT IN ('localhost','127.0.0.1'));\n"
        "FLUSH PRIVILEGES;\n"
        "ALTER USER root@localhost IDENTIFIED BY '%1';\n"
        "ALTER USER root@'127.0.0.1' IDENTIFIED BY '%1';\n").arg(password).toUtf8();
    runToEnd(QStringLiteral("mariadb"),
             {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socketPath(folder), QStringLiteral("--user=root"),
              QStringLiteral("--default-character-set=utf8mb4"), QStringLiteral("--batch")},
             log, secure + sql, waiting);
    OwnerOnlyFiles::write(in(folder, QStringLiteral("client.cnf")),
                   QStringLiteral("[client]\ndefault-character-set=utf8mb4\nuser=root\npassword=%1\nsocket=%2\n")
                       .arg(password, socketPath(folder)).toUtf8());
    removeMark(folder, makingMark);
}

} // namespace

QString socketPath(const QString &folder)
{
    return in(folder, QStringLiteral("mysqld.sock"));
}

QString defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("nodebank/db"));
}

User::User(const QString &folder, const Waiting &waiting) : m_folder(folder)
{
    checkFolder(folder);
    m_start = std::make_unique<FileLock>(in(folder, QStringLiteral("start.lock")));
    m_users = std::make_unique<FileLock>(in(folder, QStringLiteral("users.lock")));
    // Taken first: no one stops the server while we hold this, as a stop takes it exclusively
    // under start.lock; a stop under way finishes before we get it, and we start it again.
    if (!m_users->lock(FileLock::Mode::Shared, keepWaiting(waiting)))
        throw EAbort();
    ensureRunning(waiting);
}

void User::ensureRunning(const Waiting &waiting)
{
    if (!m_start->lock(FileLock::Mode::Exclusive, keepWaiting(waiting)))
        throw EAbort();
    const auto unlock = qScopeGuard([this] { m_start->unlock(); });
    if (!answers(socketPath(m_folder)))
        start(m_folder, waiting);
}

User::~User()
{
    try {
        m_start->lock(FileLock::Mode::Exclusive, [] { return true; });
        if (m_users->tryLock(FileLock::Mode::Exclusive) && marked(m_folder, startedMark)) {
            stop(m_folder);
            removeMark(m_folder, startedMark);
        }
        m_users->unlock();
        m_start->unlock();
    } catch (const std::exception &) {
        // Leaving the server running is the safe side of a failure here.
    }
}

SiteConfig firstStart(const QByteArray &sql, const Waiting &waiting)
{
    checkInstalled();
    const QString folder = defaultFolder();
    checkSocketFits(folder);
    OwnerOnlyFiles::makeFolder(QFileInfo(folder).path());
    OwnerOnlyFiles::makeFolder(folder);
    FileLock starting(in(folder, QStringLiteral("start.lock")));
    if (!starting.lock(FileLock::Mode::Exclusive, keepWaiting(waiting)))
        throw EAbort();
    // Another program started at the same time may have made it while we waited.
    if (QFileInfo::exists(SiteConfig::filePath()))
        return SiteConfig::load();

    const bool made = QFileInfo::exists(in(folder, QStringLiteral("data/mysql")));
    QString password;
    if (made && !marked(folder, makingMark)) {
        password = passwordOf(folder);
        if (password.isEmpty())
            throw Exception(QStringLiteral("A private database server is in %1, but no configuration file names it "
                                           "and its root password is not in %1/client.cnf. Write the configuration "
                                           "file %2 for it; see man nodebank.")
                                .arg(folder, SiteConfig::filePath()));
        SiteConfig::writePrivateServer(folder, password);
    } else {
        // Left half made by a program that ended meanwhile: nothing in it is the user's. What
        // that program left at work on it goes first: its installer would go on writing, and its
        // server would answer in place of the new one on the same socket.
        if (marked(folder, makingMark)) {
            killLeftovers(folder);
            removeMark(folder, startedMark);
            QDir(in(folder, QStringLiteral("data"))).removeRecursively();
        }
        password = newPassword();
        auto undo = qScopeGuard([&] {
            stop(folder);
            removeMark(folder, startedMark);
            QDir(in(folder, QStringLiteral("data"))).removeRecursively();
            removeMark(folder, makingMark);
        });
        make(folder, password, sql, waiting);
        // Written before the undo is dismissed: a server no configuration names would run unseen.
        SiteConfig::writePrivateServer(folder, password);
        undo.dismiss();
    }
    return SiteConfig::load();
}

} // namespace PrivateServer
