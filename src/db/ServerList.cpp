#include "db/ServerList.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <netdb.h>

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

namespace ServerList {

QList<ServerAddress> parse(const QString &servers, unsigned int defaultPort, QString *error)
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
        ServerAddress address{entry, defaultPort};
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
            if (ok && port > 0 && port < 65536)
                address.port = port;
            else if (error)
                return malformed(QStringLiteral("the server \"%1\" has a port that is not a number from 1 to 65535")
                                     .arg(entry));
        }
        if (address.host.isEmpty() && error)
            return malformed(QStringLiteral("the server \"%1\" has no host name").arg(entry));
        result << address;
    }
    if (result.isEmpty())
        result << ServerAddress{QStringLiteral("127.0.0.1"), defaultPort};
    return result;
}

bool readyForClients(st_mysql *mysql, QString &text)
{
    if (mysql_query(mysql, "SHOW GLOBAL STATUS LIKE 'wsrep_ready'") != 0) {
        text = QString::fromUtf8(mysql_error(mysql));
        return false;
    }
    MYSQL_RES *result = mysql_store_result(mysql);
    bool ready = true;
    if (result) {
        if (MYSQL_ROW row = mysql_fetch_row(result); row && row[1])
            ready = qstricmp(row[1], "ON") == 0;
        mysql_free_result(result);
    }
    if (!ready)
        text = QStringLiteral("WSREP has not yet prepared node for application use");
    return ready;
}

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

} // namespace ServerList
