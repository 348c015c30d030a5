#include "db/ServerList.h"

#include <QStringList>

namespace ServerList {

QList<ServerAddress> parse(const QString &servers, unsigned int defaultPort, QString *error, bool defaultPortGiven)
{
    const auto malformed = [&](const QString &why) {
        if (error)
            *error = why;
        return QList<ServerAddress>();
    };
    QList<ServerAddress> result;
    const QStringList entries = servers.split(u',');
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) {
            if (error && entries.size() > 1)
                return malformed(QStringLiteral("an empty entry in the list of servers \"%1\"").arg(servers));
            continue;
        }
        ServerAddress address{entry, defaultPort, defaultPortGiven};
        qsizetype colon = -1;
        if (entry.startsWith(u'[')) {
            const qsizetype close = entry.indexOf(u']');
            address.host = entry.mid(1, close - 1);
            if (close > 0 && close + 1 < entry.size() && entry[close + 1] == u':')
                colon = close + 1;
        } else if (entry.count(u':') == 1) {
            colon = entry.indexOf(u':');
            address.host = entry.left(colon);
        }
        if (colon >= 0) {
            bool ok = false;
            const uint port = entry.mid(colon + 1).toUInt(&ok);
            if (ok && port > 0 && port < 65536) {
                address.port = port;
                address.portGiven = true;
            }
            else if (error)
                return malformed(QStringLiteral("the server \"%1\" has a port that is not a number from 1 to 65535")
                                     .arg(entry));
        }
        if (address.host.isEmpty() && error)
            return malformed(QStringLiteral("the server \"%1\" has no host name").arg(entry));
        result << address;
    }
    if (result.isEmpty())
        result << ServerAddress{QStringLiteral("127.0.0.1"), defaultPort, defaultPortGiven};
    return result;
}

} // namespace ServerList
