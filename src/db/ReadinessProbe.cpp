#include "db/ReadinessProbe.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <QByteArray>
#include <QList>

#include <memory>

namespace ReadinessProbe {

namespace {

using Result = std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)>;

// The rows of a statement as name/value pairs of its first two columns; false, with the
// server's message in text, when it fails.
bool query(MYSQL *mysql, const char *sql, QList<std::pair<QByteArray, QByteArray>> &rows, QString &text)
{
    if (mysql_query(mysql, sql) != 0) {
        text = QString::fromUtf8(mysql_error(mysql));
        return false;
    }
    const Result result(mysql_store_result(mysql), &mysql_free_result);
    if (!result) {
        text = QString::fromUtf8(mysql_error(mysql));
        return false;
    }
    const unsigned int columns = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get()))
        rows.append({QByteArray(row[0]), columns > 1 ? QByteArray(row[1]) : QByteArray()});
    return true;
}

} // namespace

bool readyForClients(st_mysql *mysql, QString &text)
{
    // Only a node with wsrep on takes part in a cluster. An ordinary MariaDB server has the
    // variable switched off (and its wsrep_ready status OFF); MySQL has no such variable.
    QList<std::pair<QByteArray, QByteArray>> rows;
    if (!query(mysql, "SELECT @@GLOBAL.wsrep_on", rows, text)) {
        if (mysql_errno(mysql) == ER_UNKNOWN_SYSTEM_VARIABLE) {
            text.clear();
            return true;
        }
        return false;
    }
    const QByteArray wsrepOn = rows.value(0).first;
    if (wsrepOn != "1" && wsrepOn.compare("ON", Qt::CaseInsensitive) != 0)
        return true;

    // A node serves clients once it has joined the cluster's primary component and is synced
    // enough to take statements.
    rows.clear();
    if (!query(mysql, "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', 'wsrep_cluster_status')", rows,
               text))
        return false;
    QByteArray ready, status;
    for (const auto &[name, value] : rows) {
        if (name.compare("wsrep_ready", Qt::CaseInsensitive) == 0)
            ready = value;
        else if (name.compare("wsrep_cluster_status", Qt::CaseInsensitive) == 0)
            status = value;
    }
    if (ready.compare("ON", Qt::CaseInsensitive) != 0) {
        text = QStringLiteral("WSREP has not yet prepared node for application use");
        return false;
    }
    if (status.compare("Primary", Qt::CaseInsensitive) != 0) {
        text = QStringLiteral("The cluster node is not part of the primary component (wsrep_cluster_status=%1)")
                   .arg(QString::fromUtf8(status.isEmpty() ? QByteArray("unknown") : status));
        return false;
    }
    return true;
}

} // namespace ReadinessProbe
