#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>

namespace {

constexpr const char *clearText = "mysql_clear_password";

QByteArray packet(const QByteArray &payload, char sequence)
{
    QByteArray out(4, '\0');
    qToLittleEndian<quint32>(quint32(payload.size()), out.data()); // 3 bytes of length
    out[3] = sequence;
    return out + payload;
}

// The server's first packet (protocol version 10), announcing the method.
QByteArray handshake(const QByteArray &method)
{
    QByteArray p;
    p += char(10);
    p += QByteArray("5.5.5-10.11.0-impostor") + '\0';
    p += QByteArray("\x01\x00\x00\x00", 4); // connection id
    p += QByteArray("abcdefgh") + '\0';     // first part of the scramble, filler
    const quint32 capabilities = 0x00000001 | 0x00000002 | 0x00000004 | 0x00000008 | 0x00000200 |
                                 0x00002000 | 0x00008000 | 0x00020000 | 0x00080000 | 0x00200000;
    p += char(capabilities & 0xff);
    p += char((capabilities >> 8) & 0xff);
    p += char(45); // utf8mb4
    p += QByteArray("\x02\x00", 2); // status: autocommit
    p += char((capabilities >> 16) & 0xff);
    p += char((capabilities >> 24) & 0xff);
    p += char(21);                    // scramble length
    p += QByteArray(10, '\0');        // reserved
    p += QByteArray("ijklmnopqrst") + '\0';
    p += method + '\0';
    return p;
}

// Reads what the client sends within the timeout, or until it stops sending.
QByteArray readSome(int fd, int timeoutMs)
{
    QByteArray data;
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, timeoutMs) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, n);
        timeoutMs = 200; // the rest of a packet follows at once
    }
    return data;
}

} // namespace

FakeServer::FakeServer(const QByteArray &method) : m_method(method)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("the fake server cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeServer::~FakeServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

QByteArray FakeServer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

void FakeServer::serve()
{
    pollfd pfd{m_listener, POLLIN, 0};
    while (!m_stop) {
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        ++m_connections;
        greet(client);
        ::close(client);
    }
}

void FakeServer::greet(int client)
{
    const QByteArray hello = packet(handshake(m_method), 0);
    ::write(client, hello.constData(), size_t(hello.size()));
    QByteArray got = readSome(client, 3000);
    if (!got.isEmpty()) {
        // Whatever the client answered, ask again for the password in the clear.
        QByteArray switchRequest;
        switchRequest += char(0xfe);
        switchRequest += QByteArray(clearText) + '\0';
        switchRequest += QByteArray("ijklmnopqrstabcdefgh") + '\0';
        const QByteArray p = packet(switchRequest, char(got.size() > 3 ? got[3] + 1 : 2));
        ::write(client, p.constData(), size_t(p.size()));
        got += readSome(client, 2000);
    }
    const std::lock_guard lock(m_mutex);
    m_received += got;
}
