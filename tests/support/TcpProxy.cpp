/*
 * Relays bytes between a loopback port and an upstream server, on sockets owned by a worker that
 * lives in a thread of its own. The public methods pass their request to that worker through a
 * blocking queued call, so a change is in force when the call returns and the worker's state needs
 * no lock. Every accepted client is paired with one upstream socket, and both go into the list
 * that stopping and freezing walk through.
 */
#include "TcpProxy.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

class TcpProxyWorker : public QObject {
    Q_OBJECT
public:
    TcpProxyWorker(QString host, quint16 port) : m_host(std::move(host)), m_upstreamPort(port) {}

public Q_SLOTS:
    quint16 listen(quint16 port)
    {
        // Made on the first call, hence in the worker's thread, and kept over stop(), so accept is
        // connected only once.
        if (!m_server) {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, &TcpProxyWorker::accept);
        }
        // Port 0 lets the system choose; start() hands the chosen number back in, so a restart
        // listens where clients expect it.
        if (!m_server->isListening() && !m_server->listen(QHostAddress::LocalHost, port))
            qFatal("proxy cannot listen on %d: %s", port, qPrintable(m_server->errorString()));
        return m_server->serverPort();
    }

    void stop()
    {
        if (m_server)
            m_server->close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
    }

    void freeze()
    {
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            // Only the forwarding goes; the disconnected handlers stay, so stop() can still cut a
            // frozen pair.
            if (socket)
                disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        }
    }

    void cutWhenClientSends(const QByteArray &marker) { m_cutMarker = marker; }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            auto *upstream = new QTcpSocket(this);
            client->setParent(this);
            m_sockets << client << upstream;
            const auto pipe = [](QTcpSocket *from, QTcpSocket *to, bool forwardReads) {
                if (forwardReads)
                    connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
                connect(from, &QTcpSocket::disconnected, to, [from, to] {
                    if (from->isOpen() && to->isOpen())
                        to->write(from->readAll());
                    to->disconnectFromHost();
                    from->deleteLater();
                });
            };
            connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                // The marker has to lie within one read. It is cleared first, so it cuts once, and
                // the return drops these bytes.
                if (!m_cutMarker.isEmpty() && bytes.contains(m_cutMarker)) {
                    m_cutMarker.clear();
                    stop();
                    return;
                }
                upstream->write(bytes);
            });
            pipe(client, upstream, false);
            pipe(upstream, client, true);
            upstream->connectToHost(m_host, m_upstreamPort);
        }
    }

    QString m_host;
    quint16 m_upstreamPort;
    QTcpServer *m_server = nullptr;
    QList<QPointer<QTcpSocket>> m_sockets;
    QByteArray m_cutMarker;
};

TcpProxy::TcpProxy(const QString &upstreamHost, quint16 upstreamPort)
    : m_thread(std::make_unique<QThread>()), m_worker(new TcpProxyWorker(upstreamHost, upstreamPort))
{
    m_worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    // The event loop must run before start(), whose blocking call would otherwise never be
    // answered.
    m_thread->start();
    start();
}

TcpProxy::~TcpProxy()
{
    // Needs the worker's event loop, so it comes before quit(); wait() then keeps the QThread from
    // being destroyed while running.
    stop();
    m_thread->quit();
    m_thread->wait();
}

void TcpProxy::start()
{
    QMetaObject::invokeMethod(m_worker, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(quint16, m_port),
                              Q_ARG(quint16, m_port));
}

void TcpProxy::stop()
{
    QMetaObject::invokeMethod(m_worker, "stop", Qt::BlockingQueuedConnection);
}

void TcpProxy::freeze()
{
    QMetaObject::invokeMethod(m_worker, "freeze", Qt::BlockingQueuedConnection);
}

void TcpProxy::cutWhenClientSends(const QByteArray &marker)
{
    QMetaObject::invokeMethod(m_worker, "cutWhenClientSends", Qt::BlockingQueuedConnection,
                              Q_ARG(QByteArray, marker));
}

#include "TcpProxy.moc"
