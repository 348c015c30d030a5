#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "uDMDB.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

// A name server that takes every question and never answers, as an unreachable one does.
// Installed for this process alone: a private mount namespace with its own resolv.conf.
class tst_SlowDns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("needs root and mount namespaces to give this process a name server of its own");
        m_sink = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        inet_pton(AF_INET, "127.38.27.1", &address.sin_addr);
        QVERIFY(bind(m_sink, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        const QString conf = m_dir.filePath("resolv.conf");
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("nameserver 127.38.27.1\n");
        file.close();
        QVERIFY(mount(QFile::encodeName(conf).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
    }
    void cleanupTestCase()
    {
        if (m_sink >= 0)
            close(m_sink);
    }

    void aNameThatCannotBeLookedUpIsReportedWithinTheConnectTimeout()
    {
        ScopedConfig config("[database]\nhost=db.nodebank.example\n");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QElapsedTimer timer;
        timer.start();
        TDMDB module(nullptr);
        const qint64 ms = timer.elapsed();
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("[FireDAC][Phys][MySQL] Unknown server host 'db.nodebank.example'"),
                 qPrintable(boxes.texts()[0]));
        // The resolver alone would take 20 s here (two tries of 5 s for each address family).
        QVERIFY2(ms < 15000, qPrintable(QString::number(ms)));
    }

private:
    QTemporaryDir m_dir;
    int m_sink = -1;
};

QTEST_MAIN(tst_SlowDns)
#include "tst_slowdns.moc"
