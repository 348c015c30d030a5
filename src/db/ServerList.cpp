#include "db/ServerList.h"

#include "core/Exception.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// A port written in the list: decimal digits only, 1 to 65535.
bool parsePort(QStringView text, unsigned int &port)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    port = text.toUInt();
    return port >= 1 && port <= 65535;
}

// One entry of the list, trimmed; the reason in error when it is malformed.
bool parseEntry(const QString &entry, ServerAddress &address, QString &error)
{
    const auto fail = [&](const QString &why) {
        error = QStringLiteral("the server \"%1\" %2").arg(entry, why);
        return false;
    };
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

bool offersTls(const QString &host, unsigned int port, int timeoutMs, QString &text)
{
    constexpr quint16 clientSsl = 0x0800;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (getaddrinfo(name.constData(), service.constData(), &hints, &addresses) != 0 || !addresses) {
        text = QStringLiteral("Unknown server host '%1'").arg(host);
        return false;
    }
    QByteArray greeting;
    for (const addrinfo *a = addresses; a && greeting.size() < 64; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        pollfd pfd{fd, POLLOUT, 0};
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && poll(&pfd, 1, timeoutMs) > 0)) {
            pfd.events = POLLIN;
            while (greeting.size() < 64 && poll(&pfd, 1, timeoutMs) > 0) {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                greeting.append(buffer, n);
            }
        }
        ::close(fd);
    }
    freeaddrinfo(addresses);
    // Header (4), protocol version (1), server version up to its NUL, thread id (4),
    // scramble (8), filler (1), then the low two bytes of the capabilities.
    const qsizetype versionEnd = greeting.indexOf('\0', 5);
    const qsizetype capabilities = versionEnd + 1 + 4 + 8 + 1;
    if (versionEnd < 0 || greeting.size() < capabilities + 2) {
        text = QStringLiteral("Can't connect to server on '%1' (no greeting from the server)").arg(host);
        return false;
    }
    const quint16 flags = quint16(quint8(greeting[capabilities]) | (quint8(greeting[capabilities + 1]) << 8));
    if (!(flags & clientSsl)) {
        text = QStringLiteral("TLS is required, but the server on '%1' does not offer it").arg(host);
        return false;
    }
    return true;
}

} // namespace ServerList
