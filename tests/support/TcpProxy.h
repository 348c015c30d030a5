#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QThread;
class TcpProxyWorker;

// Forwards a local port to the real server, on a thread of its own so that it keeps working
// while the code under test blocks in a statement. Stopping it makes the server unreachable
// and cuts every open connection, as a crashed or restarted server would.
class TcpProxy {
public:
    TcpProxy(const QString &upstreamHost, quint16 upstreamPort);
    ~TcpProxy();

    quint16 port() const { return m_port; }
    void start(); // listen on port(); new connections reach the server
    void stop();  // stop listening and cut every connection
    // Open connections stay open but carry nothing more, as with a server that hangs or a
    // network path that drops everything; new connections still reach the server.
    void freeze();
    // Cuts every connection, as stop() does, when a client next sends bytes holding marker,
    // before any of them reach the server.
    void cutWhenClientSends(const QByteArray &marker);

private:
    std::unique_ptr<QThread> m_thread;
    TcpProxyWorker *m_worker;
    quint16 m_port = 0;
};
