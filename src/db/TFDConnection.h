#pragma once

#include "db/ConnectionParams.h"
#include "db/ServerLogin.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

struct st_mysql;
using MYSQL = st_mysql;

// One connection to a MySQL server, spoken through the MariaDB client library directly.
class TFDConnection : public QObject {
    Q_OBJECT
public:
    explicit TFDConnection(QObject *owner = nullptr);
    ~TFDConnection() override;

    const ConnectionParams &Params() const { return m_params; }
    // Replaces every setting, the driver name included; an open connection is closed first.
    void setParams(const ConnectionParams &params);

    QString DriverName() const { return m_params.DriverID; }
    void setDriverName(const QString &name);

    bool Connected() const { return m_mysql != nullptr; }
    // Runs before every login, the first and each one after a lost session: it may start the
    // server the settings name, or throw to stop the login.
    void setBeforeLogin(std::function<void()> beforeLogin) { m_beforeLogin = std::move(beforeLogin); }
    // True opens the connection with the current settings (throws on failure); false closes it.
    void setConnected(bool connected);

    // For the queries: the open session, logging in first when the connection is closed. A
    // session idle for a while is checked first, so that a server that restarted or dropped it
    // meanwhile costs a new login rather than a failed statement.
    MYSQL *handle();
    // Called after a failed call on the session: throws the error in the client's words, and
    // treats a lost server as a closed connection, so that the next statement logs in again.
    [[noreturn]] void fail(unsigned int code, const char *text);
    // The same for a statement that may have reached the server before the connection broke:
    // whether it ran cannot be known, and the message says so.
    [[noreturn]] void failAfterSending(unsigned int code, const char *text);
    // For a reply the session cannot go on from (a malformed row): ends the session and throws
    // the message, so that the next statement logs in again.
    [[noreturn]] void failOutOfStep(const QString &message);

    // Statements between StartTransaction and Commit are stored together, with one wait for the
    // disk, or not at all: a session that ends before Commit leaves the table as it was.
    void StartTransaction();
    void Commit();
    void Rollback();
    // Whether a transaction is open on this session, as the server's last reply said; false
    // once the session ended.
    bool InTransaction() const;
    // The same, asked of the server: after a failed statement, whose reply carries no state,
    // only the server knows whether it undid the whole transaction (a deadlock) or the
    // statement alone.
    bool TransactionKept();

    // Runs work between StartTransaction and Commit; whatever it throws rolls the transaction
    // back (when the session still holds one) and goes on up.
    template <class Work> void RunInTransaction(Work work)
    {
        StartTransaction();
        try {
            work();
            Commit();
        } catch (...) {
            if (InTransaction())
                Rollback();
            throw;
        }
    }

    // Whether the server takes "FOR UPDATE SKIP LOCKED" (MariaDB 10.6, MySQL 8.0.1 and later),
    // asked of the open session.
    bool SkipsLockedRows();

    // While it lives, a connection lost in a statement, or found lost before one, is reported
    // with this message instead of the library's, and no new login is tried: the caller knows
    // what the loss means for the work under way (a row stored whose key could not be read back).
    class LossMeans {
    public:
        LossMeans(TFDConnection &connection, QString message);
        ~LossMeans();
        LossMeans(const LossMeans &) = delete;
        LossMeans &operator=(const LossMeans &) = delete;

    private:
        TFDConnection &m_connection;
        QString m_previous;
    };

    static constexpr std::chrono::milliseconds connectTimeout{10000};
    // Idle longer than this, a session is checked before it carries a statement.
    static constexpr qint64 idleCheckAfterMs = 1000;
    // How long the check waits for an answer. A server that answers at all does so at once; one
    // that does not is given up for a new login, which has the whole connect timeout of its own,
    // so that a hung session does not cost the user two timeouts in a row.
    static constexpr std::chrono::milliseconds idleCheckTimeout{2000};

Q_SIGNALS:
    // Emitted before the session ends, while it can still be used: statements and results
    // that belong to it must be released now.
    void closing();

private:
    void open();
    void close();
    // Runs a statement without parameters or result through the library's non-blocking calls.
    void execute(const char *sql, bool changesData);
    // What a statement that failed with this code after it was sent left stored.
    QString whatWasStored(unsigned int code) const;

    ConnectionParams m_params;
    ServerLogin::Session m_mysql;
    QElapsedTimer m_lastUse;
    bool m_committing = false;
    unsigned int m_lastError = 0; // of the last failed call
    QString m_lossMeans;          // see LossMeans
    std::function<void()> m_beforeLogin;
};
