#pragma once

#include <QByteArray>
#include <QString>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A server of the test's own on a local port, speaking as much of the MySQL protocol as a test
// needs. It serves one client at a time with a script and keeps every byte it receives (inside
// TLS, as decrypted). It offers TLS only when a script asks for it: then with a self-signed
// certificate of its own, as an impostor would.
class FakeServer {
public:
    // What the server does with one client.
    using Script = std::function<void(FakeServer &server, int client)>;

    explicit FakeServer(Script script);
    // The same on a Unix socket at this path instead of a port, listening as the given account
    // (the test runs as root): the account a client sees as the socket's peer.
    FakeServer(Script script, const QString &socketPath, uid_t listenAs = ::geteuid());
    // An impostor: greets every client as a server that asks for the given method (by default
    // the password in the clear), asks for the password in the clear once more after the
    // client's first answer.
    explicit FakeServer(const QByteArray &method = "mysql_clear_password");
    ~FakeServer();

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }
    QByteArray received() const;
    bool stopping() const { return m_stop; }

    // The scramble every greeting carries (20 bytes).
    static QByteArray scramble();
    // The first packet of a server (protocol version 10) that names the login method, and
    // perhaps offers TLS.
    static QByteArray greeting(const QByteArray &method, bool offersTls = false);
    static QByteArray okPacket();
    static void writePacket(int client, const QByteArray &payload, quint8 sequence);
    // The next packet of the client, or an empty one when it sends none within the timeout;
    // its sequence number in *sequence.
    QByteArray readPacket(int client, quint8 *sequence, int timeoutMs = 3000);
    // Answers every command with OK until the client leaves or the server stops.
    void serveCommands(int client);
    // Whether a packet of the client is its request to go on in TLS.
    static bool isTlsRequest(const QByteArray &packet);
    // Ends the client's TLS handshake with a self-signed certificate; from then on the packets of
    // this client travel inside TLS. False when the handshake fails.
    bool startTls(int client);
    // The self-signed certificate startTls presents (PEM), for a test that makes it trusted.
    static QByteArray certificatePem();

private:
    void serve();

    Script m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};
