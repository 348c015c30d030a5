#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

// An impostor on a local port: greets every client as a MySQL server that asks for the given
// authentication method (by default the password in the clear), asks for the password in the
// clear once more after the client's first answer, and keeps every byte it receives. It never
// offers TLS.
class FakeServer {
public:
    explicit FakeServer(const QByteArray &method = "mysql_clear_password");
    ~FakeServer();

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }
    QByteArray received() const;

private:
    void serve();
    void greet(int client);

    QByteArray m_method;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};
