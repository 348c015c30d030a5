#include "db/TFDConnection.h"

#include "db/FDErrors.h"
#include "db/IoDeadline.h"
#include "db/KeyFiles.h"
#include "db/SafeAuthentication.h"
#include "db/ServerWait.h"

#include <mysql.h>

#include <QScopeGuard>

#include <errmsg.h>
#include <mysqld_error.h>

#include <cstring>
#include <memory>
#include <utility>


namespace {

// Client and server error codes that mean the session with the server is gone, or that the
// server cannot serve it (a cluster node that left the cluster).
bool isConnectionLost(unsigned int code)
{
    switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_UNKNOWN_COM_ERROR: // 1047: a Galera node that is not ready for clients
    case 4031:                 // disconnected by the server for inactivity
        return true;
    default:
        return false;
    }
}

} // namespace

TFDConnection::TFDConnection(QObject *owner) : QObject(owner) {}

TFDConnection::~TFDConnection()
{
    close();
}

void TFDConnection::setParams(const ConnectionParams &params)
{
    close();
    m_params = params;
    m_params.DriverID.clear();
}

void TFDConnection::setDriverName(const QString &name)
{
    close();
    m_params.DriverID = name;
}

void TFDConnection::setConnected(bool connected)
{
    if (connected)
        open();
    else
        close();
}

MYSQL *TFDConnection::handle()
{
    // A session still handing out a result row by row is busy, not idle: a ping would fail out of
    // sync and drop the result for a new session behind its reader's back. Sent to the library,
    // the statement would fail the same way and leave its error on the session, where the reader
    // would take it for its own at the end of the rows. So it fails here, and the reader goes on.
    if (m_mysql && m_mysql->status == MYSQL_STATUS_USE_RESULT)
        throw FDErrors::mysqlError(QStringLiteral("Commands out of sync; you can't run this command now "
                                                  "(a result is still being read on this connection)"));
    // Inside a transaction a new session would silently drop what the transaction did so far: a
    // session that is gone must fail the next statement instead.
    if (m_mysql && !InTransaction() && m_lastUse.isValid() && m_lastUse.hasExpired(idleCheckAfterMs)) {
        // Nothing of the coming statement was sent yet, so logging in again re-sends nothing.
        const IoDeadline::Scope bounded(IoDeadline::Clock::now() + idleCheckTimeout);
        if (mysql_ping(m_mysql.get()) != 0) {
            close();
            // The work under way needed this very session (the key of its insert): a new one
            // cannot carry it on, and a failed login would hide what the loss means.
            if (!m_lossMeans.isEmpty())
                throw Exception(m_lossMeans);
        }
    }
    if (!m_mysql)
        open();
    m_lastUse.start();
    return m_mysql.get();
}

void TFDConnection::open()
{
    if (m_mysql)
        return;
    if (DriverName().compare(QLatin1String("MySQL"), Qt::CaseInsensitive) != 0)
        throw FDErrors::componentError(FDErrors::DriverNotDefined,
                                       QStringLiteral("Driver ID is not defined or is not \"MySQL\""));
    if (m_beforeLogin)
        m_beforeLogin();
    if (const QString why = SafeAuthentication::install(); !why.isEmpty())
        throw FDErrors::mysqlError(why);
    // The files are read before the login, so that a wrong one is named rather than reported as
    // a failed handshake; the server's key is the user's copy, never one the server hands over.
    const auto checked = [](KeyFiles::Kind kind, const QString &path) {
        return path.isEmpty() ? KeyFiles::CheckedFile() : KeyFiles::open(kind, path);
    };
    auto files = std::make_shared<ServerLogin::LoginFiles>();
    files->sslCa = checked(KeyFiles::Kind::SslCa, m_params.SslCa);
    files->sslCert = checked(KeyFiles::Kind::SslCert, m_params.SslCert);
    files->sslKey = checked(KeyFiles::Kind::SslKey, m_params.SslKey);
    files->serverPublicKey = checked(KeyFiles::Kind::ServerPublicKey, m_params.ServerPublicKey);
    ServerLogin::Session session = ServerLogin::loginToFirstReady(m_params, std::move(files), connectTimeout);
    // Statements wait for the server without blocking the thread (see ServerWait).
    if (!ServerWait::enableOn(session.get()))
        throw FDErrors::mysqlError(QStringLiteral("The client library refused its non-blocking mode (%1)")
                                       .arg(QString::fromUtf8(mysql_error(session.get()))));
    m_mysql = std::move(session);
    m_lastUse.start();
}

void TFDConnection::execute(const char *sql, bool changesData)
{
    MYSQL *mysql = handle();
    if (ServerWait::query(mysql, sql, (unsigned long)std::strlen(sql)) != 0) {
        if (changesData)
            failAfterSending(mysql_errno(mysql), mysql_error(mysql));
        fail(mysql_errno(mysql), mysql_error(mysql));
    }
}

void TFDConnection::StartTransaction()
{
    execute("START TRANSACTION", false);
}

void TFDConnection::Commit()
{
    m_committing = true;
    const auto done = qScopeGuard([this] { m_committing = false; });
    execute("COMMIT", true);
}

void TFDConnection::Rollback()
{
    if (m_mysql)
        execute("ROLLBACK", false);
}

bool TFDConnection::InTransaction() const
{
    return m_mysql && (m_mysql->server_status & SERVER_STATUS_IN_TRANS);
}

void TFDConnection::close()
{
    if (!m_mysql)
        return;
    Q_EMIT closing();
    m_mysql.reset();
}

bool TFDConnection::TransactionKept()
{
    if (!m_mysql)
        return false;
    MYSQL *mysql = m_mysql.get();
    const char sql[] = "SELECT @@in_transaction";
    if (ServerWait::query(mysql, sql, sizeof sql - 1) == 0) {
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql),
                                                                        &mysql_free_result);
        if (const MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr; row && row[0])
            return std::strcmp(row[0], "1") == 0;
    }
    if (isConnectionLost(mysql_errno(mysql)))
        fail(mysql_errno(mysql), mysql_error(mysql));
    // A server without the variable (MySQL) undoes the whole transaction on a deadlock.
    return m_lastError != ER_LOCK_DEADLOCK && InTransaction();
}

bool TFDConnection::SkipsLockedRows()
{
    MYSQL *mysql = handle();
    const unsigned long version = mysql_get_server_version(mysql);
    const bool mariadb = std::strstr(mysql_get_server_info(mysql), "MariaDB") != nullptr;
    return mariadb ? version >= 100600 : version >= 80001;
}

TFDConnection::LossMeans::LossMeans(TFDConnection &connection, QString message)
    : m_connection(connection), m_previous(std::exchange(connection.m_lossMeans, std::move(message)))
{
}

TFDConnection::LossMeans::~LossMeans()
{
    m_connection.m_lossMeans = m_previous;
}

void TFDConnection::fail(unsigned int code, const char *text)
{
    m_lastError = code;
    const Exception error = isConnectionLost(code) && !m_lossMeans.isEmpty()
                                ? Exception(m_lossMeans)
                                : FDErrors::mysqlError(QString::fromUtf8(text));
    if (isConnectionLost(code))
        close();
    throw error;
}

void TFDConnection::failAfterSending(unsigned int code, const char *text)
{
    m_lastError = code;
    if (!isConnectionLost(code))
        fail(code, text);
    const Exception error = FDErrors::mysqlError(QStringLiteral("%1. %2; Update shows the table as it is")
                                                     .arg(QString::fromUtf8(text), whatWasStored(code)));
    close();
    throw error;
}

QString TFDConnection::whatWasStored(unsigned int code) const
{
    // A cluster node that is not ready refuses a statement before running it; the transaction
    // around it, if any, ends with the session.
    if (code == ER_UNKNOWN_COM_ERROR)
        return InTransaction() ? QStringLiteral("The server did not run the statement inside a transaction: nothing "
                                                "the transaction changed since it began is stored")
                               : QStringLiteral("The server did not run the statement: nothing of it is stored");
    // The server undoes a transaction whose session ends before its commit.
    if (InTransaction() && !m_committing)
        return QStringLiteral("The connection broke inside a transaction: nothing it changed since it began is stored");
    return QStringLiteral("The connection broke after the statement was sent: the change may or may not be stored");
}

void TFDConnection::failOutOfStep(const QString &message)
{
    const Exception error = FDErrors::mysqlError(message);
    close();
    throw error;
}
