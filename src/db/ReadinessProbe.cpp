#include "db/ReadinessProbe.h"

#include <mysql.h>

namespace ReadinessProbe {

bool readyForClients(st_mysql *mysql, QString &text)
{
    if (mysql_query(mysql, "SHOW GLOBAL STATUS LIKE 'wsrep_ready'") != 0) {
        text = QString::fromUtf8(mysql_error(mysql));
        return false;
    }
    MYSQL_RES *result = mysql_store_result(mysql);
    bool ready = true;
    if (result) {
        if (MYSQL_ROW row = mysql_fetch_row(result); row && row[1])
            ready = qstricmp(row[1], "ON") == 0;
        mysql_free_result(result);
    }
    if (!ready)
        text = QStringLiteral("WSREP has not yet prepared node for application use");
    return ready;
}

} // namespace ReadinessProbe
