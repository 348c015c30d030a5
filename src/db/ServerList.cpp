#include "db/ServerList.h"

#include <mysql.h>

#include <arpa/inet.h>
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
