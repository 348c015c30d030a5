// Runs only under scripts/cluster test, against a throwaway three-node Galera cluster.
#include "ErrorOf.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace {

QList<quint16> nodePorts()
{
    QList<quint16> ports;
    for (const QString &p : qEnvironmentVariable("NODEBANK_CLUSTER_PORTS").split(u',', Qt::SkipEmptyParts))
        ports << quint16(p.toUInt());
    return ports;
}

// The rows of one node, as (id, name), by key.
QList<std::pair<qint64, QString>> rowsOn(quint16 port)
{
    const QString name = QStringLiteral("node-%1").arg(port);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    const SiteConfig site = SiteConfig::load();
    db.setHostName("127.0.0.1");
    db.setPort(port);
    db.setUserName(site.user);
    db.setPassword(site.password);
    if (!db.isOpen() && !db.open())
        qFatal("cannot reach the node on port %d: %s", port, qPrintable(db.lastError().text()));
    QSqlQuery q(db);
    // Reads wait until this node has applied everything the cluster committed before.
    q.exec("SET SESSION wsrep_sync_wait = 1");
    q.exec("SELECT id, Name FROM nodebank.tree ORDER BY id");
    QList<std::pair<qint64, QString>> rows;
    while (q.next())
        rows.append({q.value(0).toLongLong(), q.value(1).toString()});
    return rows;
}

// The settings of the cluster's configuration with the nodes listed in this order.
QByteArray nodesInOrder(const QList<quint16> &ports)
{
    const SiteConfig site = SiteConfig::load();
    QStringList hosts;
    for (quint16 p : ports)
        hosts << QStringLiteral("127.0.0.1:%1").arg(p);
    return QStringLiteral("[database]\nhost=%1\nuser=%2\npassword=%3\n")
        .arg(hosts.join(u','), site.user, site.password)
        .toUtf8();
}

} // namespace

class tst_Cluster : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (nodePorts().size() != 3)
            QSKIP("runs under scripts/cluster test, which starts the cluster");
    }

    void twoWindowsOnTwoNodesThenNodeOneDies()
    {
        const QList<quint16> ports = nodePorts();
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        std::unique_ptr<TDMDB> first, second;
        {
            ScopedConfig config(nodesInOrder({ports[0], ports[1], ports[2]}));
            first = std::make_unique<TDMDB>(nullptr);
        }
        {
            ScopedConfig config(nodesInOrder({ports[1], ports[2], ports[0]}));
            second = std::make_unique<TDMDB>(nullptr);
        }
        QCOMPARE(boxes.count(), 0);

        // The sample rows the script loaded, names outside the BMP included.
        QList<std::pair<qint64, QString>> written = rowsOn(ports[0]);
        QVERIFY(written.contains(std::pair<qint64, QString>(9, QStringLiteral("Ideas 💡"))));

        // Keys come from each node's own auto-increment series; each must be its own row's.
        for (int i = 0; i < 20; ++i) {
            const QString a = QStringLiteral("first %1").arg(i);
            const QString b = QStringLiteral("second %1").arg(i);
            written.append({first->InsertNodeInDB(-1, 0, a).toSigned(), a});
            written.append({second->InsertNodeInDB(-1, 0, b).toSigned(), b});
        }
        std::sort(written.begin(), written.end());
        for (quint16 port : ports)
            QCOMPARE(rowsOn(port), written);

        // Node 1 dies between two commands of the first window.
        QFile pidFile(qEnvironmentVariable("NODEBANK_CLUSTER_DIR") + "/node1/mysqld.pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t node1 = pid_t(pidFile.readAll().trimmed().toInt());
        QVERIFY(node1 > 0);
        QCOMPARE(::kill(node1, SIGKILL), 0);

        const QString error = errorOf([&] { first->InsertNodeInDB(-1, 0, "lost"); });
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] "), qPrintable(error));
        const qint64 key = first->InsertNodeInDB(-1, 0, "after").toSigned();
        written.append({key, QStringLiteral("after")});
        written.append(
            {second->InsertNodeInDB(-1, 0, "second after").toSigned(), QStringLiteral("second after")});
        std::sort(written.begin(), written.end());
        QCOMPARE(rowsOn(ports[1]), written); // nothing lost, nothing doubled, "lost" never re-sent
        QCOMPARE(rowsOn(ports[2]), written);
        QCOMPARE(boxes.count(), 0);
    }
};

QTEST_MAIN(tst_Cluster)
#include "tst_cluster.moc"
