#pragma once

#include <QList>
#include <QString>

struct st_mysql;

// One server of the configured list.
struct ServerAddress {
    QString host;
    unsigned int port = 3306;
    bool operator==(const ServerAddress &) const = default;
};

namespace ServerList {

// "db1:3306,db2:3307,db3" in the order given; an entry without a port gets defaultPort. An IPv6
// address takes a port only in brackets ("[::1]:3306"). An empty list means 127.0.0.1. With
// error given, a malformed list gives an empty result and the reason in *error.
QList<ServerAddress> parse(const QString &servers, unsigned int defaultPort, QString *error = nullptr);

// False, with the reason in text, when the server is a cluster node that does not serve
// clients yet (Galera's wsrep_ready is OFF).
bool readyForClients(st_mysql *mysql, QString &text);

// Looks the host name up within timeoutMs, so that an unreachable name server costs at most
// the connect timeout. False, with the client's wording in text, when the name is unknown or
// the look-up does not finish in time.
bool resolves(const QString &host, int timeoutMs, QString &text);

// Whether the server at host:port offers TLS, read from its greeting without logging in, so
// that a server which does not is never sent a login when TLS is required. False, with the
// reason in text, when it does not or cannot be reached within timeoutMs.
bool offersTls(const QString &host, unsigned int port, int timeoutMs, QString &text);

} // namespace ServerList
