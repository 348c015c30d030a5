#include "db/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

bool isNumeric(const QString &host)
{
    const QByteArray text = host.toLatin1();
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.constData(), address) == 1 || inet_pton(AF_INET6, text.constData(), address) == 1;
}

} // namespace

namespace HostLookup {

bool resolves(const QString &host, int timeoutMs, QString &text)
{
    if (host.isEmpty() || host == QLatin1String("localhost") || isNumeric(host))
        return true;
    // The look-up runs on a thread of its own that may outlive this call: getaddrinfo cannot
    // be interrupted, so a name server that does not answer is left to it.
    struct LookUp {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int status = 0;
    };
    auto lookUp = std::make_shared<LookUp>();
    std::thread([lookUp, name = host.toStdString()] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *result = nullptr;
        const int status = getaddrinfo(name.c_str(), nullptr, &hints, &result);
        if (result)
            freeaddrinfo(result);
        const std::lock_guard lock(lookUp->mutex);
        lookUp->status = status;
        lookUp->finished = true;
        lookUp->done.notify_all();
    }).detach();

    std::unique_lock lock(lookUp->mutex);
    if (!lookUp->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookUp->finished; })) {
        text = QStringLiteral("Unknown server host '%1' (no answer from the name server within %2 s)")
                   .arg(host)
                   .arg(timeoutMs / 1000);
        return false;
    }
    if (lookUp->status == 0)
        return true;
    text = QStringLiteral("Unknown server host '%1' (%2)").arg(host, QString::fromUtf8(gai_strerror(lookUp->status)));
    return false;
}

} // namespace HostLookup
