#include "db/ServerList.h"

#include "core/Exception.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QStringList>

namespace ServerList {

namespace {

// An IPv6 address as getaddrinfo takes it: the address, and for a link-local one perhaps a zone
// ("fe80::1%eth0").
bool isIpv6Address(const QString &text)
{
    const qsizetype percent = text.indexOf(u'%');
    if (percent == 0 || percent == text.size() - 1)
        return false;
    // Characters outside Latin-1 become "?", which no address holds.
    const QByteArray address = text.left(percent).toLatin1();
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.constData(), &parsed) == 1;
}

// One entry of the list, trimmed; the reason in error when it is malformed.
bool parseEntry(const QString &entry, ServerAddress &address, QString &error)
{
    const auto fail = [&](const QString &why) {
        error = QStringLiteral("the server \"%1\" %2").arg(entry, why);
        return false;
    };
    // The system reads a name or an address only up to a NUL: "[::\0junk]" would pass for "::".
    if (entry.contains(QChar(0)))
        return fail(QStringLiteral("holds a NUL character"));
    QStringView portText;
    bool hasPort = false;
    if (entry.startsWith(u'[')) {
        const qsizetype close = entry.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("has no closing \"]\""));
        address.host = entry.mid(1, close - 1);
        if (!isIpv6Address(address.host))
            return fail(QStringLiteral("has brackets around something that is not an IPv6 address; "
                                       "brackets are for IPv6 addresses only"));
        const QStringView rest = QStringView(entry).mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return fail(QStringLiteral("has text after \"]\" that is not \":port\""));
        hasPort = !rest.isEmpty();
        if (hasPort)
            portText = rest.sliced(1);
    } else {
        if (entry.contains(u'[') || entry.contains(u']'))
            return fail(QStringLiteral("has a bracket inside a name; brackets go around an IPv6 address"));
        const qsizetype colon = entry.indexOf(u':');
        // "db1::3306" or "::1": a name with a port cannot hold another colon, and an IPv6
        // address without brackets cannot be told from one with a port.
        if (colon >= 0 && entry.indexOf(u':', colon + 1) >= 0)
            return fail(QStringLiteral("has more than one \":\"; an IPv6 address is written in brackets, with any "
                                       "port after them: \"[::1]\", \"[::1]:3306\""));
        address.host = colon < 0 ? entry : entry.left(colon);
        hasPort = colon >= 0;
        if (hasPort)
            portText = QStringView(entry).sliced(colon + 1);
    }
    if (address.host.isEmpty())
        return fail(QStringLiteral("has no host name"));
    if (hasPort) {
        if (!parsePort(portText, address.port))
            return fail(QStringLiteral("has a port that is not a number from 1 to 65535"));
        address.portGiven = true;
    }
    return true;
}

} // namespace

bool parsePort(QStringView text, unsigned int &port)
{
    if (text.isEmpty())
        return false;
    unsigned int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
        if (value > 65535)
            return false; // before it could overflow, however many digits follow
    }
    if (value < 1)
        return false;
    port = value;
    return true;
}

QList<ServerAddress> parse(const QString &servers, unsigned int defaultPort, QString *error, bool defaultPortGiven)
{
    const ServerAddress fallback{QStringLiteral("127.0.0.1"), defaultPort, defaultPortGiven};
    if (servers.trimmed().isEmpty())
        return {fallback};
    QList<ServerAddress> result;
    for (const QString &raw : servers.split(u',')) {
        const QString entry = raw.trimmed();
        ServerAddress address = fallback;
        QString why;
        if (entry.isEmpty())
            why = QStringLiteral("an empty entry in the list of servers \"%1\"").arg(servers);
        else
            parseEntry(entry, address, why);
        if (!why.isEmpty()) {
            if (!error)
                throw Exception(why);
            *error = why;
            return {};
        }
        result << address;
    }
    return result;
}

} // namespace ServerList
