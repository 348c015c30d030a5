#include "MainUnit.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "ScopedEnv.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

// A home of the test's own: no configuration file, no private server, and a folder of
// programs that can stand in for the server's.
class FreshHome {
public:
    FreshHome() { QDir(m_dir.path()).mkpath(QStringLiteral("bin")); }
    ~FreshHome()
    {
        // A server a failed test left behind goes with the home.
        QFile pidFile(serverFolder() + QStringLiteral("/mysqld.pid"));
        if (pidFile.open(QIODevice::ReadOnly))
            ::kill(pid_t(pidFile.readAll().trimmed().toInt()), SIGKILL);
    }

    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    QString root() const { return m_dir.path(); }
    QString serverFolder() const { return path(QStringLiteral("data/nodebank/db")); }

    // The programs come from bin alone, or from bin before the system's.
    void onlyProgramsInBin() { qputenv("PATH", QFile::encodeName(path(QStringLiteral("bin")))); }
    void programsInBinFirst()
    {
        qputenv("PATH", QFile::encodeName(path(QStringLiteral("bin"))) + ':' + m_systemPath);
    }
    void writeProgram(const QString &name, const QByteArray &script)
    {
        QFile file(path(QStringLiteral("bin/") + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script + '\n');
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
    const QByteArray m_systemPath = qgetenv("PATH");
    // Put back as they were when the home goes.
    const ScopedEnv m_configHome{"XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config")))};
    const ScopedEnv m_dataHome{"XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data")))};
    const ScopedEnv m_path{"PATH", m_systemPath};
};

QStringList texts(TTreeView *view)
{
    QStringList out;
    for (int i = 0; i < view->Items()->Count(); ++i)
        out << view->Items()->GetNodeFromIndex(i)->Text();
    return out;
}

const QStringList sampleRows{"Projects", "nodebank",    "Design notes", "Release checklist", "Документы",
                             "Отчёт за год", "Письма", "Входящие", "Ideas 💡"};

std::optional<pid_t> serverPid(const QString &folder)
{
    QFile pidFile(folder + QStringLiteral("/mysqld.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    return pid_t(pidFile.readAll().trimmed().toInt());
}

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

} // namespace

class tst_PrivateServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aStartWithoutConfigurationMakesThePrivateDatabase_data()
    {
        QTest::addColumn<bool>("leftHalfMade");
        QTest::newRow("fresh home") << false;
        QTest::newRow("a folder an ended start left half made") << true;
    }
    void aStartWithoutConfigurationMakesThePrivateDatabase()
    {
        QFETCH(bool, leftHalfMade);
        FreshHome home;
        if (leftHalfMade) {
            QVERIFY(QDir().mkpath(home.serverFolder() + QStringLiteral("/data/mysql")));
            QFile(home.serverFolder() + QStringLiteral("/data/mysql/leftover")).open(QIODevice::WriteOnly);
            QFile(home.serverFolder() + QStringLiteral("/being-made-by-nodebank")).open(QIODevice::WriteOnly);
        }
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        pid_t server = 0;
        {
            TMainForm form;
            form.show();
            QCOMPARE(boxes.texts(), QStringList());
            QCOMPARE(form.Caption(), "MainForm Connected to DB");
            QCOMPARE(texts(form.TreeView1), sampleRows);
            const SiteConfig config = SiteConfig::load();
            QCOMPARE(config.privateServer, home.serverFolder());
            QCOMPARE(QFileInfo(config.readFrom).permissions() & 0x0077, 0); // no one else reads the password
            QCOMPARE(QFileInfo(home.serverFolder()).permissions(),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
            QVERIFY(!QFileInfo::exists(home.serverFolder() + QStringLiteral("/being-made-by-nodebank")));
            server = serverPid(home.serverFolder()).value_or(0);
            QVERIFY(server > 0 && alive(server));
        }
        QVERIFY2(!alive(server), "the window that started the server closed and left it running");

        // The next start finds the configuration and starts the same server again.
        TMainForm again;
        again.show();
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(again.Caption(), "MainForm Connected to DB");
        QCOMPARE(texts(again.TreeView1), sampleRows);
    }

    // The window's own server died (a crash, an out-of-memory kill): Update starts it again, as
    // a new window would, instead of failing on a socket no one answers.
    void updateStartsTheServerAgainWhenItDiedUnderTheWindow()
    {
        FreshHome home;
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QCOMPARE(form.Caption(), "MainForm Connected to DB");
        const pid_t first = serverPid(home.serverFolder()).value_or(0);
        QVERIFY(first > 0);
        QCOMPARE(::kill(first, SIGKILL), 0);
        // The window started it: it is this process's child.
        QCOMPARE(::waitpid(first, nullptr, 0), first);
        // Long enough idle that the window checks its session before the next statement.
        QTest::qWait(int(TFDConnection::idleCheckAfterMs) + 200);

        form.bUpdate->click();
        QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(u'\n')));
        QCOMPARE(texts(form.TreeView1), sampleRows);
        const pid_t second = serverPid(home.serverFolder()).value_or(0);
        QVERIFY(second != first && alive(second));
    }

    // The server could not start as the window opened (its programs were missing); once they
    // are there, Update starts it rather than fail on its socket.
    void updateStartsTheServerThatCouldNotStartAsTheWindowOpened()
    {
        FreshHome home;
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        {
            TMainForm first;
            first.show();
            QCOMPARE(first.Caption(), "MainForm Connected to DB");
        }
        home.onlyProgramsInBin();
        TMainForm form;
        form.show();
        QCOMPARE(form.Caption(), "MainForm");
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts().constFirst().contains(QStringLiteral("it is not installed")), qPrintable(boxes.texts().constFirst()));

        home.programsInBinFirst();
        form.bUpdate->click();
        QVERIFY2(boxes.count() == 1, qPrintable(boxes.texts().constLast()));
        QCOMPARE(texts(form.TreeView1), sampleRows);
    }

    // A socket path too long for the system is refused before anything is made, rather than
    // after an install whose server then cannot bind it.
    void aFolderTooDeepForItsSocketIsRefusedBeforeAnythingIsMade()
    {
        FreshHome home;
        const QString deep = home.path(QStringLiteral("data/") + QString(120, u'd'));
        qputenv("XDG_DATA_HOME", QFile::encodeName(deep));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QCOMPARE(boxes.count(), 1);
        const QString box = boxes.texts().constFirst();
        QVERIFY2(box.contains(QStringLiteral("lies too deep")) && box.contains(QStringLiteral("at most 107")), qPrintable(box));
        QCOMPARE(form.Caption(), "MainForm");
        QVERIFY(!QFileInfo::exists(deep));
        QVERIFY(!QFileInfo::exists(SiteConfig::filePath()));
    }

    void withoutTheServerProgramsOneBoxSaysWhatIsMissing()
    {
        FreshHome home;
        home.onlyProgramsInBin();
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QCOMPARE(boxes.count(), 1);
        const QString box = boxes.texts().constFirst();
        QVERIFY2(box.contains(QStringLiteral("mariadbd, mariadb-install-db, mariadb (in the package mariadb-server)")), qPrintable(box));
        QVERIFY2(box.contains(SiteConfig::filePath()) && box.contains(QStringLiteral("man nodebank")), qPrintable(box));
        QCOMPARE(form.Caption(), "MainForm");
        QVERIFY(!QFileInfo::exists(SiteConfig::filePath()));
        QVERIFY(!QFileInfo::exists(home.serverFolder()));

        // Later commands try the defaults, as with no server at all, and say where to look.
        form.bUpdate->click();
        QCOMPARE(boxes.count(), 2);
        QVERIFY2(boxes.texts().constLast().contains(QStringLiteral("There is no configuration file")),
                 qPrintable(boxes.texts().constLast()));
    }

    // The programs are real but one: a server that fails at once, one that never answers and
    // is cancelled from the progress dialog, an installer cancelled while a helper it started
    // goes on writing into the folder. Either way nothing half made is left.
    void aServerThatDoesNotStartLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("box");
        QTest::newRow("stops while starting")
            << QStringLiteral("mariadbd")
            << QByteArray("for a; do case $a in --log-error=*) log=${a#--log-error=};; esac; done\n"
                          "echo '[ERROR] InnoDB: the disk is full' >>\"$log\"; exit 1")
            << QStringLiteral("stopped while starting (status 1). The end of its log");
        QTest::newRow("cancelled while it does not answer") << QStringLiteral("mariadbd") << QByteArray("exec sleep 600") << QString();
        QTest::newRow("installer cancelled while its helper writes")
            << QStringLiteral("mariadb-install-db")
            << QByteArray("for a; do case $a in --datadir=*) data=${a#--datadir=};; esac; done\n"
                          "sh -c 'while :; do mkdir -p \"$0/mysql\"; sleep 0.05; done' \"$data\" &\n"
                          "exec sleep 600")
            << QString();
    }
    void aServerThatDoesNotStartLeavesNothingBehind()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, script);
        QFETCH(QString, box);
        FreshHome home;
        home.writeProgram(program, script);
        home.programsInBinFirst();
        ModalAnswerer answers(ModalAnswerer::pressOk());
        // The progress dialog is no modal box: Esc goes to it once it shows.
        QTimer escape;
        connect(&escape, &QTimer::timeout, this, [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *progress = qobject_cast<QProgressDialog *>(widget); progress && progress->isVisible())
                    QTest::keyClick(progress, Qt::Key_Escape);
            }
        });
        if (box.isEmpty())
            escape.start(50);
        {
            TMainForm form;
            form.show();
            QCOMPARE(form.Caption(), "MainForm");
        }
        const QStringList boxes = answers.texts().filter(QStringLiteral("private database server"));
        if (box.isEmpty()) {
            QCOMPARE(boxes, QStringList());
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.constFirst().contains(box) && boxes.constFirst().contains(QStringLiteral("the disk is full")),
                     qPrintable(boxes.constFirst()));
        }
        QVERIFY(!QFileInfo::exists(SiteConfig::filePath()));
        QVERIFY(!QFileInfo::exists(home.serverFolder() + QStringLiteral("/data")));
        QVERIFY(!QFileInfo::exists(home.serverFolder() + QStringLiteral("/being-made-by-nodebank")));
        QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-f"), home.root()}), 1);
    }

    // The last step of a first start fails: the server just made is stopped and taken away,
    // not left running with no configuration naming it.
    void aConfigurationThatCannotBeWrittenLeavesNoServerBehind()
    {
        FreshHome home;
        // The real client does its work; then the configuration's folder cannot be made.
        home.writeProgram(QStringLiteral("mariadb"), "/usr/bin/mariadb \"$@\" || exit\n"
                                                     "mkdir -p \"$XDG_CONFIG_HOME\" && echo >\"$XDG_CONFIG_HOME/nodebank\"");
        home.programsInBinFirst();
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        {
            TMainForm form;
            form.show();
            QCOMPARE(form.Caption(), "MainForm");
        }
        // (A second box says that the configuration cannot be read, as the folder is a file.)
        QVERIFY(boxes.count() >= 1);
        QVERIFY2(boxes.texts().constFirst().contains(QStringLiteral("Cannot make the folder")), qPrintable(boxes.texts().constFirst()));
        QVERIFY(!QFileInfo::exists(home.serverFolder() + QStringLiteral("/data")));
        QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-f"), home.root()}), 1);
    }

    // The window logs in twice as it opens: a server that cannot start is tried once, and told
    // of in one box, not waited for a second time.
    void aServerTheConfigurationNamesThatCannotStartIsTriedOnce_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("message");
        QTest::newRow("the server fails") << true << QStringLiteral("stopped while starting (status 1)");
        QTest::newRow("the server programs are missing") << false << QStringLiteral("it is not installed (missing: mariadbd");
    }
    void aServerTheConfigurationNamesThatCannotStartIsTriedOnce()
    {
        QFETCH(bool, installed);
        QFETCH(QString, message);
        FreshHome home;
        const QString folder = home.path(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/data/mysql")));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        if (installed) {
            home.writeProgram(QStringLiteral("mariadbd"), "echo started >>" + QFile::encodeName(home.path(QStringLiteral("starts"))) + "\nexit 1");
            home.programsInBinFirst();
        } else {
            home.onlyProgramsInBin();
        }
        const ScopedConfig config("[database]\nprivate_server=" + QFile::encodeName(folder) + "\npassword=x\n");

        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QCOMPARE(form.Caption(), "MainForm");
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts().constFirst().contains(message), qPrintable(boxes.texts().constFirst()));
        if (installed) {
            QFile starts(home.path(QStringLiteral("starts")));
            QVERIFY(starts.open(QIODevice::ReadOnly));
            QCOMPARE(starts.readAll(), QByteArray("started\n"));
        }
    }

    void aPrivateServerFolderThatIsNotTheUsersAloneIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<QString>("message");
        QTest::newRow("open to the group") << 0750 << false << true << QStringLiteral("is open to other users; restrict it with: chmod 700");
        QTest::newRow("another user's") << 0700 << true << true << QStringLiteral("belongs to another user (nobody)");
        QTest::newRow("no database in it") << 0700 << false << false << QStringLiteral("holds no database");
    }
    void aPrivateServerFolderThatIsNotTheUsersAloneIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, withData);
        QFETCH(QString, message);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a folder to another user takes root");
        FreshHome home;
        const QString folder = home.path(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(withData ? folder + QStringLiteral("/data/mysql") : folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        if (otherOwner) {
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const ScopedConfig config("[database]\nprivate_server=" + QFile::encodeName(folder) + "\npassword=x\n");

        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QVERIFY(boxes.count() >= 1);
        const QString box = boxes.texts().constFirst();
        QVERIFY2(box.contains(message), qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("The settings come from ") + SiteConfig::filePath()), qPrintable(box));
        QCOMPARE(form.Caption(), "MainForm");
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/start.lock")));
    }
};

QTEST_MAIN(tst_PrivateServer)
#include "tst_privateserver.moc"
