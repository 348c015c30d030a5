#include "db/ServerLogin.h"

#include "core/SecretBytes.h"
#include "db/FDErrors.h"
#include "db/HostLookup.h"
#include "db/IoDeadline.h"
#include "db/ReadinessProbe.h"
#include "db/SafeAuthentication.h"

#include <mysql.h>

#include <errmsg.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ServerLogin {

void SessionCloser::operator()(MYSQL *mysql) const
{
    mysql_close(mysql);
}

namespace {

using Clock = IoDeadline::Clock;

constexpr unsigned int readWriteTimeoutSeconds = 60;

// Writes that do not fit the column fail instead of being cut silently.
constexpr const char *strictSession =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES'))";

// "localhost" with no port written for it means the local server's socket, as for the mariadb
// client; with one, TCP to that port at the address looked up.
bool isLocalSocket(const ServerAddress &server)
{
    return server.host == QLatin1String("localhost") && !server.portGiven;
}

// One login attempt on one address: every option that carries a promise is checked.
class Attempt {
public:
    Attempt(const ConnectionParams &params, const LoginFiles &files, const ServerAddress &server, bool viaSocket)
        : m_params(params), m_files(files), m_server(server), m_viaSocket(viaSocket)
    {
        m_policy.host = viaSocket ? params.Socket : server.host;
        m_policy.tlsRequired = !viaSocket && params.Ssl != ConnectionParams::Tls::Off;
        m_policy.identityVerified = params.Ssl == ConnectionParams::Tls::VerifyIdentity;
        m_policy.serverPublicKey = files.serverPublicKey.bytes();
        m_policy.socketOwner = params.SocketOwner;
    }

    // target: what the library is given as the host (an address, or the name itself).
    Session connect(const QString &target, unsigned int timeoutSeconds, QString &error)
    {
        Session mysql(mysql_init(nullptr));
        if (!mysql) {
            error = QStringLiteral("Out of memory");
            return nullptr;
        }
        MYSQL *m = mysql.get();
        if (!configure(m, timeoutSeconds, error))
            return nullptr;
        const QByteArray host = target.toUtf8();
        const QByteArray user = m_params.User_Name.toUtf8();
        const SecretBytes password(m_params.Password.toUtf8());
        const QByteArray database = m_params.DataBase.toUtf8();
        const QByteArray socket = m_params.Socket.toLocal8Bit();
        m_policy.refusal.clear(); // from an earlier address of the same server
        m_policy.unreadable = false;
        // Found rows rather than changed rows: an update that matched its row but changed
        // nothing is told apart from one whose row is gone.
        if (!mysql_real_connect(m, m_viaSocket ? nullptr : host.constData(), user.constData(), password.constData(),
                                database.constData(), m_server.port, m_viaSocket ? socket.constData() : nullptr,
                                CLIENT_FOUND_ROWS)) {
            error = SafeAuthentication::loginError(m, m_policy);
            // Name the server as configured, not only the address it was found at.
            if (target != m_server.host && !m_viaSocket)
                error.replace(u'\'' + target + u'\'', QStringLiteral("'%1' (%2)").arg(m_server.host, target));
            return nullptr;
        }
        if (m_policy.tlsRequired && !mysql_get_ssl_cipher(m)) {
            error = QStringLiteral("TLS is required, but the session with '%1' is not encrypted").arg(m_server.host);
            return nullptr;
        }
        return mysql;
    }

private:
    bool configure(MYSQL *m, unsigned int timeoutSeconds, QString &error)
    {
        const unsigned int ioTimeout = readWriteTimeoutSeconds;
        const my_bool off = 0;
        const my_bool on = 1;
        // The library reads this setting as an unsigned int: a one-byte false would leave the
        // bytes after it to decide whether any server may ask for the user's files.
        const unsigned int noLocalFiles = 0;
        const auto require = [&](bool ok, const char *what) {
            if (!ok)
                error = QStringLiteral("The client library refused the setting that %1 (%2); no login is attempted")
                            .arg(QLatin1String(what), QString::fromUtf8(mysql_error(m)));
            return ok;
        };
        const QByteArray charset = (m_params.CharacterSet.isEmpty() ? QStringLiteral("utf8mb4") : m_params.CharacterSet)
                                       .toUtf8();
        const unsigned int protocol = m_viaSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
        // The library finds the local socket itself; every other server is reached over TCP.
        const bool localSocket = !m_viaSocket && isLocalSocket(m_server);
        if (!(require(mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeoutSeconds) == 0 &&
                          mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout) == 0 &&
                          mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout) == 0,
                      "bounds the waits for the server") &&
              require(mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off) == 0,
                      "turns off automatic reconnects (a statement would be sent twice)") &&
              // This library ignores the setting and keeps the clear-text method out through
              // the restricted list below; it is set for a library that honours it.
              require(mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &off) == 0,
                      "forbids the clear-text password method") &&
              require(mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, SafeAuthentication::allowedMethods) == 0,
                      "restricts the login methods") &&
              require(SafeAuthentication::attach(m, &m_policy), "guards the password") &&
              require(IoDeadline::install(m), "bounds the login's waits") &&
              require(mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles) == 0,
                      "forbids sending local files to the server") &&
              require(mysql_optionsv(m, MYSQL_INIT_COMMAND, strictSession) == 0, "makes writes strict") &&
              require(mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, charset.constData()) == 0, "sets the character set") &&
              require(localSocket || mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol) == 0, "chooses TCP or the socket")))
            return false;
        const QByteArray ca = m_files.sslCa.libraryPath();
        const QByteArray cert = m_files.sslCert.libraryPath();
        const QByteArray key = m_files.sslKey.libraryPath();
        if (!m_policy.tlsRequired && ca.isEmpty() && cert.isEmpty() && key.isEmpty())
            return true;
        return (ca.isEmpty() || require(mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca.constData()) == 0, "names ssl_ca")) &&
               (cert.isEmpty() ||
                require(mysql_optionsv(m, MYSQL_OPT_SSL_CERT, cert.constData()) == 0, "names ssl_cert")) &&
               (key.isEmpty() || require(mysql_optionsv(m, MYSQL_OPT_SSL_KEY, key.constData()) == 0, "names ssl_key")) &&
               (!m_policy.tlsRequired ||
                require(mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on) == 0, "requires TLS")) &&
               (!m_policy.identityVerified ||
                require(mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) == 0,
                        "verifies the server's certificate"));
    }

    const ConnectionParams &m_params;
    const LoginFiles &m_files;
    const ServerAddress &m_server;
    bool m_viaSocket;
    SafeAuthentication::Policy m_policy; // read by our login methods while the login runs
};

// The state every attempt of one login shares; it outlives the wait of the caller, so that an
// attempt stuck in a name look-up can finish, alone, after the caller gave up on it.
struct Race {
    enum class State { Pending, Ready, Failed };
    struct Slot {
        State state = State::Pending;
        Session session;
        QString error; // what failed, or what it is waiting for while pending
    };

    ConnectionParams params;
    std::shared_ptr<const LoginFiles> files;
    Clock::time_point deadline;
    unsigned int timeoutSeconds = 0;
    bool viaSocket = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    bool decided = false;
    // Set once the race is decided, or the program ends: the attempts still running stop.
    std::atomic<bool> cancelled{false};

    void setWaitingFor(size_t index, const QString &what)
    {
        const std::lock_guard lock(mutex);
        slots[index].error = what;
    }

    void finish(size_t index, Session session, const QString &error)
    {
        {
            const std::lock_guard lock(mutex);
            if (decided)
                return; // the session, if any, closes as this returns
            slots[index].state = session ? State::Ready : State::Failed;
            slots[index].session = std::move(session);
            slots[index].error = error;
        }
        changed.notify_all();
    }
};

// The races whose attempts may still run, and how many of those are inside the client library.
class Attempts {
public:
    // Never destroyed: a thread still waiting for the name server may return to it after the
    // program's static objects are gone.
    static Attempts &instance()
    {
        static Attempts &attempts = *new Attempts;
        return attempts;
    }

    // False once the program ends: the attempt must not begin.
    bool add(const std::shared_ptr<Race> &race)
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_races, [](const std::weak_ptr<Race> &r) { return r.expired(); });
        if (m_stopped)
            return false;
        m_races.push_back(race);
        return true;
    }

    // False once the program ends: the caller must not call into the library.
    bool enterLibrary()
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        ++m_insideLibrary;
        return true;
    }

    void leaveLibrary()
    {
        {
            const std::lock_guard lock(m_mutex);
            --m_insideLibrary;
        }
        m_left.notify_all();
    }

    void stop()
    {
        std::unique_lock lock(m_mutex);
        m_stopped = true;
        for (const std::weak_ptr<Race> &weak : m_races) {
            if (const std::shared_ptr<Race> race = weak.lock())
                race->cancelled = true;
        }
        m_left.wait(lock, [this] { return m_insideLibrary == 0; });
    }

private:
    Attempts() = default;

    std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<std::weak_ptr<Race>> m_races;
    int m_insideLibrary = 0;
    bool m_stopped = false;
};

// An attempt's time inside the client library, counted for stop().
class InsideLibrary {
public:
    InsideLibrary() : m_entered(Attempts::instance().enterLibrary()) {}
    ~InsideLibrary()
    {
        if (m_entered)
            Attempts::instance().leaveLibrary();
    }
    InsideLibrary(const InsideLibrary &) = delete;
    InsideLibrary &operator=(const InsideLibrary &) = delete;

    explicit operator bool() const { return m_entered; }

private:
    bool m_entered;
};

void attempt(const std::shared_ptr<Race> &race, size_t index)
{
    const IoDeadline::Scope bounded(race->deadline, &race->cancelled);
    const ConnectionParams &params = race->params;
    const ServerAddress server = race->viaSocket ? ServerAddress{} : params.Server[qsizetype(index)];
    const int seconds = int(race->timeoutSeconds);
    Attempt login(params, *race->files, server, race->viaSocket);

    // The address found is the one connected to, with one look-up per login; only a
    // certificate checked against the name needs the name itself. The library then looks the
    // name up once more, but only after the name server has answered here: a wait for it inside
    // the library could not be cancelled, and the end of the program would wait for it too.
    QString error;
    QString waiting;
    QStringList targets{server.host};
    if (!race->viaSocket && !isLocalSocket(server)) {
        waiting = QStringLiteral("Unknown server host '%1' (no answer from the name server within %2 s)")
                      .arg(server.host, QString::number(seconds));
        race->setWaitingFor(index, waiting);
        const QStringList found = HostLookup::addresses(server.host, error);
        if (found.isEmpty() || params.Ssl != ConnectionParams::Tls::VerifyIdentity)
            targets = found;
    }
    // Declared before the session, so that the session is closed before the attempt leaves.
    const InsideLibrary inside;
    Session session;
    for (const QString &target : std::as_const(targets)) {
        if (!inside || race->cancelled)
            break;
        if (Clock::now() >= race->deadline) {
            error = waiting;
            break;
        }
        waiting = QStringLiteral("Can't connect to server on '%1' (no answer within %2 s)")
                      .arg(race->viaSocket ? params.Socket : server.host, QString::number(seconds));
        race->setWaitingFor(index, waiting);
        if ((session = login.connect(target, race->timeoutSeconds, error)))
            break;
        if (Clock::now() >= race->deadline)
            error = QStringLiteral("%1 (the login did not finish within %2 s)").arg(error, QString::number(seconds));
    }
    if (session && params.Server.size() > 1 && !race->viaSocket &&
        !ReadinessProbe::readyForClients(session.get(), error))
        session.reset();
    race->finish(index, std::move(session), error);
}

} // namespace

void stopAttempts()
{
    Attempts::instance().stop();
}

Session loginToFirstReady(const ConnectionParams &params, std::shared_ptr<const LoginFiles> files,
                          std::chrono::milliseconds timeout)
{
    auto race = std::make_shared<Race>();
    race->params = params;
    race->files = std::move(files);
    race->timeoutSeconds = unsigned(std::chrono::ceil<std::chrono::seconds>(timeout).count());
    race->deadline = Clock::now() + timeout;
    race->viaSocket = !params.Socket.isEmpty();
    const size_t count = race->viaSocket ? 1 : size_t(params.Server.size());
    race->slots.resize(count);
    if (!Attempts::instance().add(race))
        throw FDErrors::mysqlError(QStringLiteral("The program is ending; no login is attempted"));
    for (size_t i = 0; i < count; ++i)
        std::thread(attempt, race, i).detach();

    std::vector<Session> unused; // closed after the lock is released
    std::unique_lock lock(race->mutex);
    std::optional<Clock::time_point> laterReadyAt;
    for (;;) {
        const Clock::time_point now = Clock::now();
        size_t firstReady = count;
        bool earlierPending = false;
        bool allFailed = true;
        for (size_t i = 0; i < count; ++i) {
            const Race::State state = race->slots[i].state;
            allFailed = allFailed && state == Race::State::Failed;
            if (state == Race::State::Ready && firstReady == count)
                firstReady = i;
            if (state == Race::State::Pending && firstReady == count)
                earlierPending = true;
        }
        if (firstReady < count && earlierPending && !laterReadyAt)
            laterReadyAt = now;
        const bool take = firstReady < count &&
                          (!earlierPending || now >= *laterReadyAt + earlierServerGrace || now >= race->deadline);
        if (take || allFailed || now >= race->deadline) {
            race->decided = true;
            race->cancelled = true; // the attempts still running lose
            Session winner;
            QStringList errors;
            for (size_t i = 0; i < count; ++i) {
                Race::Slot &slot = race->slots[i];
                if (take && i == firstReady)
                    winner = std::move(slot.session);
                else if (slot.session)
                    unused.push_back(std::move(slot.session));
                else if (!slot.error.isEmpty())
                    errors << slot.error;
            }
            lock.unlock();
            unused.clear();
            if (!winner)
                throw FDErrors::mysqlError(errors.join(QStringLiteral("; ")) +
                                           (params.WhereToLook.isEmpty() ? QString() : u'\n' + params.WhereToLook));
            return winner;
        }
        Clock::time_point wakeUp = race->deadline;
        if (laterReadyAt)
            wakeUp = std::min(wakeUp, *laterReadyAt + earlierServerGrace);
        race->changed.wait_until(lock, wakeUp);
    }
}

} // namespace ServerLogin
