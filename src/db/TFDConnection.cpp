#include "db/TFDConnection.h"

#include "db/FDErrors.h"
#include "db/HostLookup.h"
#include "db/ReadinessProbe.h"
#include "db/ServerList.h"

#include <mysql.h>

#include <errmsg.h>
#include <mysqld_error.h>

namespace {

const QString driverIdName = QStringLiteral("DriverID");
constexpr unsigned int connectTimeoutSeconds = 10;
constexpr unsigned int readWriteTimeoutSeconds = 60;

// Authentication methods that never put the password on the wire in the clear. The clear-text
// and dialog (PAM) methods are left out: an impostor on the configured port could ask for them.
constexpr const char *allowedAuthentication =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,auth_gssapi_client";

// Writes that do not fit the column fail instead of being cut silently.
constexpr const char *strictSession =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES'))";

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

void TFDConnection::MysqlCloser::operator()(MYSQL *mysql) const
{
    mysql_close(mysql);
}

TFDConnection::TFDConnection(QObject *owner) : QObject(owner) {}

TFDConnection::~TFDConnection()
{
    close();
}

QString TFDConnection::param(const QString &name) const
{
    for (const QString &line : m_params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && QStringView(line).left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

void TFDConnection::setParams(const QStringList &params)
{
    close();
    m_params = params;
}

QString TFDConnection::DriverName() const
{
    return param(driverIdName);
}

void TFDConnection::setDriverName(const QString &name)
{
    close();
    m_params.removeIf([](const QString &line) {
        return line.section(u'=', 0, 0).trimmed().compare(driverIdName, Qt::CaseInsensitive) == 0;
    });
    m_params << driverIdName + u'=' + name;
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
    if (!m_mysql)
        open();
    return m_mysql.get();
}

TFDConnection::Session TFDConnection::login(const QString &host, unsigned int port, unsigned int &code,
                                            QString &text) const
{
    Session mysql(mysql_init(nullptr));
    if (!mysql)
        throw FDErrors::mysqlError(QStringLiteral("Out of memory"));
    MYSQL *m = mysql.get();
    const unsigned int connectTimeout = connectTimeoutSeconds;
    const unsigned int ioTimeout = readWriteTimeoutSeconds;
    const my_bool off = 0;
    const my_bool on = 1;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    // No automatic reconnect: the library would silently re-send a statement after a
    // reconnect without knowing whether the first attempt ran.
    mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
    mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &off);
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, allowedAuthentication);
    mysql_optionsv(m, MYSQL_INIT_COMMAND, strictSession);
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &off);

    QString charset = param(QStringLiteral("CharacterSet")).trimmed();
    if (charset.isEmpty())
        charset = QStringLiteral("utf8mb4");
    const QByteArray charsetName = charset.toUtf8();
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, charsetName.constData());

    const QByteArray sslCa = param(QStringLiteral("SSL_CA")).toLocal8Bit();
    const QByteArray sslCert = param(QStringLiteral("SSL_Cert")).toLocal8Bit();
    const QByteArray sslKey = param(QStringLiteral("SSL_Key")).toLocal8Bit();
    if (!sslCa.isEmpty())
        mysql_optionsv(m, MYSQL_OPT_SSL_CA, sslCa.constData());
    if (!sslCert.isEmpty())
        mysql_optionsv(m, MYSQL_OPT_SSL_CERT, sslCert.constData());
    if (!sslKey.isEmpty())
        mysql_optionsv(m, MYSQL_OPT_SSL_KEY, sslKey.constData());
    const QString sslMode = param(QStringLiteral("SSL_Mode")).trimmed().toLower();
    const bool tlsRequired = sslMode == QLatin1String("required") || sslMode == QLatin1String("verify_identity");
    if (tlsRequired)
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    if (sslMode == QLatin1String("verify_identity"))
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);

    const QByteArray socket = param(QStringLiteral("Socket")).toLocal8Bit();
    const bool viaTcp = socket.isEmpty();
    const QByteArray hostName = host.toUtf8();
    const QByteArray user = param(QStringLiteral("User_Name")).toUtf8();
    const QByteArray password = param(QStringLiteral("Password")).toUtf8();
    const QByteArray database = param(QStringLiteral("DataBase")).toUtf8();
    if (viaTcp && !HostLookup::resolves(host, int(connectTimeout) * 1000, text)) {
        code = CR_UNKNOWN_HOST;
        return nullptr;
    }
    // The library logs in unencrypted to a server that does not offer TLS unless it also
    // verifies the certificate: ask the server first.
    if (tlsRequired && viaTcp && !ServerList::offersTls(host, port, int(connectTimeout) * 1000, text)) {
        code = CR_SSL_CONNECTION_ERROR;
        return nullptr;
    }
    // Found rows rather than changed rows: an update that matched its row but changed nothing
    // is told apart from one whose row is gone.
    if (!mysql_real_connect(m, viaTcp ? hostName.constData() : nullptr, user.constData(), password.constData(),
                            database.constData(), port, viaTcp ? nullptr : socket.constData(), CLIENT_FOUND_ROWS)) {
        code = mysql_errno(m);
        text = QString::fromUtf8(mysql_error(m));
        return nullptr;
    }
    if (tlsRequired && viaTcp && !mysql_get_ssl_cipher(m)) {
        code = CR_SSL_CONNECTION_ERROR;
        text = QStringLiteral("TLS is required, but the session with '%1' is not encrypted").arg(host);
        return nullptr;
    }
    return mysql;
}

void TFDConnection::open()
{
    if (m_mysql)
        return;
    if (DriverName().compare(QLatin1String("MySQL"), Qt::CaseInsensitive) != 0)
        throw FDErrors::componentError(FDErrors::DriverNotDefined,
                                       QStringLiteral("Driver ID is not defined or is not \"MySQL\""));
    bool portOk = false;
    const int defaultPort = param(QStringLiteral("Port")).toInt(&portOk);
    const QList<ServerAddress> servers =
        ServerList::parse(param(QStringLiteral("Server")), portOk ? defaultPort : 3306);
    const bool viaSocket = !param(QStringLiteral("Socket")).isEmpty();

    // The first server that answers and is ready for clients wins.
    QStringList errors;
    for (const ServerAddress &server : servers) {
        unsigned int code = 0;
        QString text;
        Session session = login(server.host, server.port, code, text);
        if (session && servers.size() > 1 && !ReadinessProbe::readyForClients(session.get(), text))
            session.reset();
        if (session) {
            m_mysql = std::move(session);
            return;
        }
        errors << text;
        if (viaSocket)
            break;
    }
    throw FDErrors::mysqlError(errors.join(QStringLiteral("; ")));
}

void TFDConnection::close()
{
    if (!m_mysql)
        return;
    Q_EMIT closing();
    m_mysql.reset();
}

void TFDConnection::fail(unsigned int code, const char *text)
{
    const Exception error = FDErrors::mysqlError(QString::fromUtf8(text));
    if (isConnectionLost(code))
        close();
    throw error;
}
