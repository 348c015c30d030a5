#pragma once

#include <QString>

struct st_mysql;

namespace ReadinessProbe {

// False, with the reason in text, when the server is a cluster node that does not serve
// clients yet (Galera's wsrep_ready is OFF).
bool readyForClients(st_mysql *mysql, QString &text);

} // namespace ReadinessProbe
