#pragma once

#include <QString>

struct st_mysql;

namespace ReadinessProbe {

// Whether a server that took a login may be used. A server that is no cluster node (wsrep is
// off, or the server has no such variable, as MySQL) always may; a Galera node only while its
// wsrep_ready is ON and its wsrep_cluster_status is Primary. False, with the reason in text,
// when it may not or the question fails.
bool readyForClients(st_mysql *mysql, QString &text);

} // namespace ReadinessProbe
