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

// "db1:3306,db2:3307,db3" in the order given; an entry without a port gets defaultPort (and
// defaultPortGiven). An IPv6 address is written in brackets only, with or without a port
// ("[::1]", "[::1]:3306"); brackets around anything else, an empty entry, text after "]" or a
// port that is not 1 to 65535 make the list malformed. An empty or blank list means 127.0.0.1.
// A malformed list is never taken as something else: with error given, the result is empty and
// *error says why; without, Exception is thrown with the reason.
QList<ServerAddress> parse(const QString &servers, unsigned int defaultPort, QString *error = nullptr,
                           bool defaultPortGiven = false);

// A port as written in the list or in port=: decimal digits only (leading zeros too), 1 to 65535.
bool parsePort(QStringView text, unsigned int &port);


} // namespace ServerList
