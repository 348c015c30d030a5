#include "db/TFDConnection.h"

#include "db/FDErrors.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <atomic>

namespace {

const QString driverIdName = QStringLiteral("DriverID");

// Client and server error codes that mean the session with the server is gone.
bool isConnectionLost(const QSqlError &error)
{
    static const QStringList lost = {
        QStringLiteral("2006"),                         // server has gone away
        QStringLiteral("2013"),                         // lost connection during query
        QStringLiteral("2055"),                         // lost connection, system error
        QStringLiteral("2002"), QStringLiteral("2003"), // cannot connect
        QStringLiteral("1927"),                         // connection was killed
        QStringLiteral("4031"),                         // disconnected for inactivity
    };
    return lost.contains(error.nativeErrorCode());
}

} // namespace

TFDConnection::TFDConnection(QObject *owner) : QObject(owner)
{
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("nodebank-%1").arg(++counter);
}

TFDConnection::~TFDConnection()
{
    close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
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

QSqlDatabase &TFDConnection::database()
{
    if (!m_db.isOpen())
        open();
    return m_db;
}

void TFDConnection::open()
{
    if (m_db.isOpen())
        return;
    if (DriverName().compare(QLatin1String("MySQL"), Qt::CaseInsensitive) != 0)
        throw FDErrors::componentError(FDErrors::DriverNotDefined,
                                       QStringLiteral("Driver ID is not defined or is not \"MySQL\""));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QMYSQL")))
        throw Exception(QStringLiteral("[FireDAC][Phys][MySQL]-%1. Cannot load vendor library "
                                       "[libqsqlmysql.so, libmariadb.so.3]. The Qt MySQL driver "
                                       "is not installed\nHint: check it is in the PATH or "
                                       "application EXE directories, and has %2 bitness.")
                            .arg(FDErrors::CantLoadVendorLibrary)
                            .arg(QSysInfo::buildCpuArchitecture()));
    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);

    bool portOk = false;
    const int port = param(QStringLiteral("Port")).toInt(&portOk);
    m_db.setDatabaseName(param(QStringLiteral("DataBase")));
    m_db.setUserName(param(QStringLiteral("User_Name")));
    m_db.setPassword(param(QStringLiteral("Password")));
    m_db.setHostName(param(QStringLiteral("Server")));
    m_db.setPort(portOk ? port : 3306);
    // No automatic reconnect: the client library would silently re-send a statement after a
    // reconnect without knowing whether the first attempt ran.
    m_db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10;MYSQL_OPT_READ_TIMEOUT=60;"
                                          "MYSQL_OPT_WRITE_TIMEOUT=60"));
    if (!m_db.open()) {
        const QSqlError error = m_db.lastError();
        m_db.close();
        throw FDErrors::mysqlError(error);
    }
    ++m_generation;

    // The driver always negotiates utf8mb4; any other requested set is applied on top.
    QString charset = param(QStringLiteral("CharacterSet")).trimmed();
    if (!charset.isEmpty() && charset.compare(QLatin1String("utf8mb4"), Qt::CaseInsensitive) != 0) {
        QSqlQuery setNames(m_db);
        if (!setNames.exec(QStringLiteral("SET NAMES '%1'").arg(charset.remove(u'\'')))) {
            const QSqlError error = setNames.lastError();
            close();
            throw FDErrors::mysqlError(error);
        }
    }
}

void TFDConnection::close()
{
    if (m_db.isOpen())
        m_db.close();
}

void TFDConnection::noteFailure(const QSqlError &error)
{
    if (isConnectionLost(error))
        close();
}
