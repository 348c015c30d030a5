#pragma once

#include <QList>
#include <QString>

// One server of the configured list.
struct ServerAddress {
    QString host;
    unsigned int port = 3306;
    // Whether a port was written down for this server (in the list or as port=): "localhost"
    // then means TCP to that port rather than the local socket.
    bool portGiven = false;
    bool operator==(const ServerAddress &) const = default;
};

namespace ServerList {

// "db1:3306,db2:3307,db3" in the order given; an entry without a port gets defaultPort. An IPv6
// address takes a port only in brackets ("[::1]:3306"). An empty list means 127.0.0.1. With
// error given, a malformed list gives an empty result and the reason in *error.
QList<ServerAddress> parse(const QString &servers, unsigned int defaultPort, QString *error = nullptr,
                           bool defaultPortGiven = false);


} // namespace ServerList
