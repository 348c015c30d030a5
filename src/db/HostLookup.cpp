#include "db/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace HostLookup {

bool isNumeric(const QString &host)
{
    const QByteArray text = host.toLatin1();
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.constData(), address) == 1 || inet_pton(AF_INET6, text.constData(), address) == 1;
}

QStringList addresses(const QString &host, QString &text)
{
    if (isNumeric(host))
        return {host};
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const QByteArray name = host.toUtf8();
    const int status = getaddrinfo(name.constData(), nullptr, &hints, &found);
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    if (status != 0 || !found) {
        text = QStringLiteral("Unknown server host '%1' (%2)").arg(host, QString::fromUtf8(gai_strerror(status)));
        return {};
    }
    QStringList result;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        char numeric[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0 &&
            !result.contains(QLatin1String(numeric)))
            result << QString::fromLatin1(numeric);
    }
    return result;
}

} // namespace HostLookup
