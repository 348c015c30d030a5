/*
 * Checks which configuration files SiteConfig::load() accepts, what it makes of them, and how it
 * words a refusal. A test writes a file through ScopedConfig, where needed changes its mode, owner
 * or kind, then calls load() and looks at the settings or at the text of the exception. The
 * ScopedConfig object has to exist before load() is called, since load() takes no path and finds
 * the file that this object set up. Server lists are checked both through the file and, for NUL
 * characters, by calling ServerList::parse() directly.
 */
#include "ErrorOf.h"
#include "ScopedConfig.h"
#include "core/Exception.h"
#include "db/SiteConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A user id that owns nothing of ours.
constexpr uid_t nobody = 65534;

// Flattens the list into one text, so that a single comparison covers hosts, ports, their order
// and whether each port was written: db2:3308 becomes "db2|3308|given".
QString describe(const QList<ServerAddress> &servers)
{
    QStringList parts;
    for (const ServerAddress &s : servers)
        parts << QStringLiteral("%1|%2|%3").arg(s.host).arg(s.port).arg(s.portGiven ? "given" : "default");
    return parts.join(u',');
}

} // namespace

class tst_SiteConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingFileGivesDefaults()
    {
        ScopedConfig config("");
        // ScopedConfig has created the file, so it is removed to leave a path with nothing at it.
        // That is no error, unlike a link that leads nowhere, see aDanglingLinkIsAnError().
        QFile::remove(config.filePath());
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(settings.host, "127.0.0.1");
        QCOMPARE(settings.port, 3306);
        QCOMPARE(settings.user, "root");
        QCOMPARE(settings.password, "");
    }

    void readsEverySetting()
    {
        // The content mixes the forms the reader must take: comment lines starting with ';' or,
        // after blanks, with '#', and blanks around a key and its value. Inside the password ';'
        // and '=' are plain text. The ssl mode comes back in lower case, while host keeps the list
        // as written.
        ScopedConfig config("; the site's database\n[database]\n  # the cluster\nhost = db1:3306,db2 \n"
                            "port=3307\nuser=alice\npassword=s3cr;t=x\nsocket=/run/db.sock\nssl=Verify_Identity\n"
                            "ssl_ca=/etc/ca.pem\nssl_cert=/etc/c.pem\nssl_key=/etc/k.pem\nserver_public_key=/etc/pub.pem\n");
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(settings.host, "db1:3306,db2");
        QCOMPARE(settings.port, 3307);
        QCOMPARE(settings.user, "alice");
        QCOMPARE(settings.password, "s3cr;t=x");
        QCOMPARE(settings.socket, "/run/db.sock");
        QCOMPARE(settings.ssl, "verify_identity");
        QCOMPARE(settings.sslCa, "/etc/ca.pem");
        QCOMPARE(settings.sslCert, "/etc/c.pem");
        QCOMPARE(settings.sslKey, "/etc/k.pem");
        QCOMPARE(settings.serverPublicKey, "/etc/pub.pem");
    }

    // A private server's socket is the one in its folder, unless socket= says otherwise.
    void aPrivateServerGivesTheSocketNotGiven_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("socket");
        // Slashes at the end are dropped before the socket's name is added, so "/home/u/db//"
        // gives "/home/u/db/mysqld.sock".
        QTest::newRow("no socket") << QByteArray("private_server=/home/u/db//\n") << "/home/u/db/mysqld.sock";
        // The socket line comes first here, so the private_server line after it must not overwrite
        // the value.
        QTest::newRow("a socket of its own") << QByteArray("socket=/run/s.sock\nprivate_server=/home/u/db\n") << "/run/s.sock";
    }
    void aPrivateServerGivesTheSocketNotGiven()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, socket);
        ScopedConfig config("[database]\n" + lines);
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(settings.privateServer, "/home/u/db");
        QCOMPARE(settings.socket, socket);
    }

    void aPasswordIsTakenExactlyAsWritten_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("password");
        QTest::newRow("a comma") << QByteArray("password=pa,ss") << "pa,ss";
        QTest::newRow("a semicolon and a hash") << QByteArray("password=a;b#c") << "a;b#c";
        // The file holds a backslash followed by the letter n, not a line break. The last
        // backslash does not join the next line either, which the check of user shows.
        QTest::newRow("a backslash") << QByteArray("password=a\\nb\\") << "a\\nb\\";
        QTest::newRow("quotes") << QByteArray("password=\"quoted\" and 'single'") << "\"quoted\" and 'single'";
        // Blanks and tabs are cut at both ends only; the two blanks between a and b stay.
        QTest::newRow("blanks inside, none around") << QByteArray("password=  a  b  \t") << "a  b";
        // The first '=' ends the key and all that follows is value, so "password==x=" gives "=x=".
        QTest::newRow("an equals sign") << QByteArray("password==x=") << "=x=";
        QTest::newRow("Windows line ends") << QByteArray("password=crlf\r") << "crlf";
        QTest::newRow("not ASCII") << QByteArray("password=пароль") << "пароль";
    }
    void aPasswordIsTakenExactlyAsWritten()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, password);
        // A second setting follows the password, to show that the value ended with its own line.
        ScopedConfig config("[database]\n" + line + "\nuser=u\n");
        QCOMPARE(SiteConfig::load().password, password);
        QCOMPARE(SiteConfig::load().user, "u");
    }

    void badFilesAreRefusedWithTheirName_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("expected");

        const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Reading alone is refused here because the file holds a password;
        // aReadableFileWithoutPasswordIsFine() has the same mode without one and passes.
        QTest::newRow("a password that others can read")
            << QByteArray("[database]\npassword=hunter2\n") << (owner | int(QFileDevice::ReadOther))
            << "chmod 600";
        QTest::newRow("a password that the group can read")
            << QByteArray("[database]\npassword=hunter2\n") << (owner | int(QFileDevice::ReadGroup))
            << "chmod 600";
        // A port is made of digits only and lies from 1 to 65535. The message quotes the text as
        // written, so "000" is not shortened to 0.
        QTest::newRow("a port that is no number")
            << QByteArray("[database]\nport=abc\n") << owner << "\"abc\"";
        QTest::newRow("a port out of range")
            << QByteArray("[database]\nport=70000\n") << owner << "\"70000\"";
        QTest::newRow("a port with a sign") << QByteArray("[database]\nport=+3306\n") << owner << "\"+3306\"";
        QTest::newRow("port 0 with leading zeros") << QByteArray("[database]\nport=000\n") << owner << "\"000\"";
        // Permissions 0 take away even the owner's right to read.
        QTest::newRow("a file that cannot be read") << QByteArray("[database]\n") << 0 << "Cannot read";
        // These two files hold no password: the right of others to write is reason enough to
        // refuse, since they could change the host.
        QTest::newRow("a file that others may write (602)")
            << QByteArray("[database]\nhost=h\n") << (owner | int(QFileDevice::WriteOther)) << "chmod 600";
        QTest::newRow("a file that the group may write (620)")
            << QByteArray("[database]\nhost=h\n") << (owner | int(QFileDevice::WriteGroup)) << "chmod 600";
        // The message names the misspelt key but not its value, which may well be a password, as
        // it is here.
        QTest::newRow("an unknown key") << QByteArray("[database]\nhost=h\npasword=hunter2\n") << owner
                                        << "line 3: unknown key \"pasword\"";
        QTest::newRow("a key outside [database]")
            << QByteArray("password=hunter2\n[database]\n") << owner << "line 1: \"password\" stands outside";
        QTest::newRow("another section") << QByteArray("[database]\n[client]\nhost=h\n") << owner
                                         << "line 2: unknown section [client]";
        // Only ASCII letters have a case here: Unicode would fold these into the names.
        QTest::newRow("a section with a long s") << QByteArray("[databa\u017Fe]\nuser=u\n") << owner
                                                 << "line 1: unknown section";
        QTest::newRow("a key with a Kelvin sign") << QByteArray("[database]\nssl_\u212Aey=/k.pem\n") << owner
                                                  << "line 2: unknown key";
        QTest::newRow("a line that is not key=value")
            << QByteArray("[database]\nhost h\n") << owner << "line 2: expected key=value";
        // The second line is refused instead of replacing the first, and its own number, 3, is the
        // one reported.
        QTest::newRow("a key given twice") << QByteArray("[database]\nhost=a\nhost=b\n") << owner
                                           << "line 3: \"host\" is given twice";
        QTest::newRow("an unknown ssl mode")
            << QByteArray("[database]\nssl=yes\n") << owner << "line 2: ssl must be";
        QTest::newRow("a socket owner with no account")
            << QByteArray("[database]\nsocket_owner=no-such-account\n") << owner
            << "line 2: socket_owner names the account \"no-such-account\", which does not exist";
        // The tilde is a shell shorthand and is not expanded here, so the path counts as relative.
        QTest::newRow("a private server's folder that is no absolute path")
            << QByteArray("[database]\nprivate_server=~/db\n") << owner
            << "line 2: private_server must be the absolute path of a folder, not \"~/db\"";
        // Only the faulty entry is quoted, not the whole list "db1:x,db2".
        QTest::newRow("a server list with a bad port")
            << QByteArray("[database]\nhost=db1:x,db2\n") << owner << "line 2: the server \"db1:x\"";
        // The zero byte is built by count, because a plain literal passed to QByteArray would end
        // at it.
        QTest::newRow("a file that is not text")
            << QByteArray("[database]\npassword=hunter2\n") + QByteArray(1, '\0') + "\x01" << owner
            << "is not a text file";
        // The bytes ff and fe never occur in UTF-8.
        QTest::newRow("a file that is not UTF-8")
            << QByteArray("[database]\npassword=\xff\xfe\n") << owner << "is not a text file";
    }
    void badFilesAreRefusedWithTheirName()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QString, expected);
        // Permission bits do not stop root from reading, so the row with permissions 0 would load
        // its file and fail the test.
        if (permissions == 0 && geteuid() == 0)
            QSKIP("root reads every file");
        ScopedConfig config(content);
        QFile::setPermissions(config.filePath(), QFileDevice::Permissions(permissions));
        try {
            SiteConfig::load();
            QFAIL("the file was accepted");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(config.filePath()), qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(expected), qPrintable(e.Message()));
            // The rows that contain a password use this same word, so one check covers them all,
            // whichever rule refused the file.
            QVERIFY2(!e.Message().contains("hunter2"), "the password is shown");
        }
    }

    // Paths and values are the user's text: a "%2" in them is printed, never filled in.
    void userTextInMessagesIsPrintedAsGiven_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an unknown key") << QByteArray("[database]\nkey%1=x\n") << "line 2: unknown key \"key%1\"";
        // The first entry is valid, with "2" as its zone, so the error must name the second. Its
        // "%1" has to come out unchanged.
        QTest::newRow("a bad server in the list")
            << QByteArray("[database]\nhost=[fe80::1%2],db%1:x\n") << "line 2: the server \"db%1:x\"";
    }
    void userTextInMessagesIsPrintedAsGiven()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // The path itself carries place markers too. If the message were put together by chained
        // arg() calls, with the path first, a later value would land in the path instead of in its
        // own place.
        ScopedConfig config(content, "conf%1%2%3-XXXXXX");
        const QString error = errorOf([] { SiteConfig::load(); });
        QVERIFY2(error.contains(config.filePath() + ", " + expected), qPrintable(error));
    }

    void aReadableFileWithoutPasswordIsFine()
    {
        ScopedConfig config("[database]\nhost=h\n");
        // This is mode 604. With no password in the file there is nothing to hide from readers,
        // and others still cannot write.
        QFile::setPermissions(config.filePath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QCOMPARE(SiteConfig::load().host, "h");
    }

    // Whoever may change the file, or the folder that holds it, may point the program at a
    // server of theirs and collect the password.
    void filesOthersControlAreRefused_data()
    {
        // An owner of -1 means that the test leaves the owner alone. The modes are octal and are
        // set exactly, whatever the umask is.
        QTest::addColumn<int>("fileOwner"); // -1: ours
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderOwner");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("expected");
        // The two rows differ only in mode, 644 and 600, and both ask for chown: a foreign owner
        // is refused even if nobody else may read the file, since an owner can always change the
        // mode.
        QTest::newRow("a file of another user, 644") << int(nobody) << 0644 << -1 << 0700 << "chown";
        QTest::newRow("a file of another user, 600") << int(nobody) << 0600 << -1 << 0700 << "chown";
        // Only its owner may write to a folder of mode 755, but here that owner is somebody else,
        // who could replace the file in it.
        QTest::newRow("a folder of another user") << -1 << 0600 << int(nobody) << 0755 << "chown";
        QTest::newRow("a folder the group may write") << -1 << 0600 << -1 << 0770 << "chmod go-w";
        QTest::newRow("a folder others may write") << -1 << 0600 << -1 << 0703 << "chmod go-w";
        // The sticky bit keeps users from removing each other's files, yet such a folder is
        // refused all the same.
        QTest::newRow("a folder anyone may write, sticky") << -1 << 0600 << -1 << 01777 << "chmod go-w";
    }
    void filesOthersControlAreRefused()
    {
        QFETCH(int, fileOwner);
        QFETCH(int, fileMode);
        QFETCH(int, folderOwner);
        QFETCH(int, folderMode);
        QFETCH(QString, expected);
        // Changing an owner needs root, so without it only the rows that change modes are run.
        if ((fileOwner >= 0 || folderOwner >= 0) && geteuid() != 0)
            QSKIP("only root can give a file away");
        ScopedConfig config("[database]\nhost=attacker.example\n");
        const QByteArray file = QFile::encodeName(config.filePath());
        const QByteArray folder = QFile::encodeName(QFileInfo(config.filePath()).path());
        // The system call is used because Qt's permission flags have no sticky bit, which mode
        // 01777 needs.
        QCOMPARE(::chmod(file.constData(), mode_t(fileMode)), 0);
        QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
        if (fileOwner >= 0)
            QCOMPARE(::chown(file.constData(), uid_t(fileOwner), gid_t(-1)), 0);
        if (folderOwner >= 0)
            QCOMPARE(::chown(folder.constData(), uid_t(folderOwner), gid_t(-1)), 0);
        const QString error = errorOf([] { SiteConfig::load(); });
        // The message names the configuration file even in the rows where its folder is at fault.
        QVERIFY2(error.contains(config.filePath()), qPrintable(error));
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    void aLinkToAGoodFileIsFollowed()
    {
        // The real file lives in a folder of its own, so the mode of that folder can be changed
        // apart from the folder of the link.
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("real.conf");
        QFile real(target);
        QVERIFY(real.open(QIODevice::WriteOnly));
        real.write("[database]\nhost=linked\npassword=p\n");
        real.close();
        // The file holds a password, so with the group or others allowed to read, as a common
        // umask leaves it, load() would refuse it.
        QVERIFY(real.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ScopedConfig config("");
        // QFile::link() does not replace an existing file, so the one made by ScopedConfig has to
        // go first.
        QVERIFY(QFile::remove(config.filePath()));
        QVERIFY(QFile::link(target, config.filePath()));
        QCOMPARE(SiteConfig::load().host, "linked");

        // The folder of the file itself counts, not only the folder of the link.
        QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0777), 0);
        // The same link loaded a moment ago; only the mode of the target's folder has changed, and
        // the message must name that folder.
        const QString error = errorOf([] { SiteConfig::load(); });
        QVERIFY2(error.contains(elsewhere.path()) && error.contains("chmod go-w"), qPrintable(error));
    }

    void aDanglingLinkIsAnError_data()
    {
        QTest::addColumn<bool>("folderIsTheLink");
        QTest::newRow("the file") << false;
        QTest::newRow("its folder") << true;
    }
    void aDanglingLinkIsAnError()
    {
        QFETCH(bool, folderIsTheLink);
        ScopedConfig config("[database]\n");
        // Either the file or the folder that holds it becomes the link. In the second case the
        // folder is removed with its content and a link takes its name, so the path of the file
        // stays the same.
        const QString link = folderIsTheLink ? QFileInfo(config.filePath()).path() : config.filePath();
        QVERIFY(folderIsTheLink ? QDir(link).removeRecursively() : QFile::remove(link));
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/nodebank"), link));
        // A link to nowhere must not pass for a missing file, which would quietly give the default
        // server. The message shows both the configured path and where the link points.
        const QString error = errorOf([] { SiteConfig::load(); });
        QVERIFY2(error.contains(config.filePath()) && error.contains("/nonexistent/nodebank"), qPrintable(error));
    }

    void somethingElseThanAFileIsRefused_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("a folder") << false;
        QTest::newRow("a FIFO nobody writes to") << true;
    }
    void somethingElseThanAFileIsRefused()
    {
        QFETCH(bool, fifo);
        ScopedConfig config("");
        QVERIFY(QFile::remove(config.filePath()));
        const QByteArray path = QFile::encodeName(config.filePath());
        // Opening a FIFO for reading normally waits until somebody writes to it, so load() has to
        // learn what kind of file it is without that wait, or this test would hang.
        QCOMPARE(fifo ? ::mkfifo(path.constData(), 0600) : ::mkdir(path.constData(), 0700), 0);
        const QString error = errorOf([] { SiteConfig::load(); });
        QVERIFY2(error.contains(config.filePath() + ": is not a file"), qPrintable(error));
    }

    void malformedServerListsNameTheHostLine_data()
    {
        QTest::addColumn<QString>("host");
        // This is the text the message must quote. It is the single faulty entry where there is
        // one to show; for empty or blank entries it is the whole list, as "db1,,db2" shows.
        QTest::addColumn<QString>("entry"); // named in the message
        QTest::newRow("no closing bracket") << "[::1" << "[::1";
        QTest::newRow("text after the bracket") << "[::1]junk" << "[::1]junk";
        QTest::newRow("two colons in a name") << "db1::3306" << "db1::3306";
        // Without brackets the address cannot be told from a port: in "fe80::1:3306" the last
        // group could be either.
        QTest::newRow("IPv6 without brackets") << "::1" << "::1";
        QTest::newRow("IPv6 with a port, without brackets") << "db1,fe80::1:3306" << "fe80::1:3306";
        // Brackets are for IPv6 addresses only, so a name or an IPv4 address inside them is an
        // error even with a good port.
        QTest::newRow("a name in brackets") << "[db1]" << "[db1]";
        QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:3306" << "[127.0.0.1]:3306";
        QTest::newRow("empty brackets") << "[]:3306" << "[]:3306";
        QTest::newRow("a bracket inside a name") << "db[1]" << "db[1]";
        QTest::newRow("an empty entry in the middle") << "db1,,db2" << "db1,,db2";
        QTest::newRow("an empty entry at the end") << "db1," << "db1,";
        QTest::newRow("a blank entry") << "db1, ,db2" << "db1, ,db2";
        QTest::newRow("no host before the port") << ":3306" << ":3306";
        QTest::newRow("a port that is no number") << "db1:x,db2" << "db1:x";
        QTest::newRow("an empty port") << "db1:" << "db1:";
        QTest::newRow("port 0") << "db1:0" << "db1:0";
        QTest::newRow("a port too large") << "db1:65536" << "db1:65536";
        // Leading zeros are allowed, but the value still counts: 0065536 is 65536, one more than
        // the largest port.
        QTest::newRow("a port too large after leading zeros") << "db1:0065536" << "db1:0065536";
        QTest::newRow("a port with a sign") << "db1:+3306" << "db1:+3306";
        QTest::newRow("a port with blanks") << "db1: 3306" << "db1: 3306";
        QTest::newRow("a bad port after brackets") << "[::1]:x" << "[::1]:x";
        QTest::newRow("an empty port after brackets") << "[::1]:" << "[::1]:";
    }
    void malformedServerListsNameTheHostLine()
    {
        QFETCH(QString, host);
        QFETCH(QString, entry);
        // The list is read with the port= that follows it; the error names the host line.
        ScopedConfig config(QStringLiteral("[database]\nuser=u\nhost=%1\nport=3307\n").arg(host).toUtf8());
        const QString error = errorOf([] { SiteConfig::load(); });
        QVERIFY2(error.contains(config.filePath() + ", line 3: "), qPrintable(error));
        QVERIFY2(error.contains(u'"' + entry + u'"'), qPrintable(error));
    }

    // "localhost" goes over TCP when a port is written for it, and to the local socket when not.
    void serverListsAndWhetherTheirPortsWereGiven_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("servers");
        // This is about the port= line only. A port written in the list marks its own entry as
        // given but leaves this false, as "localhost:3307" shows.
        QTest::addColumn<bool>("portGiven");
        QTest::newRow("nothing") << QByteArray() << "127.0.0.1|3306|default" << false;
        QTest::newRow("localhost") << QByteArray("host=localhost") << "localhost|3306|default" << false;
        QTest::newRow("localhost, port= after it")
            << QByteArray("host=localhost\nport=3307") << "localhost|3307|given" << true;
        // The two lines may come in either order, so the servers can be settled only when the
        // whole file has been read.
        QTest::newRow("localhost, port= before it")
            << QByteArray("port=3307\nhost=localhost") << "localhost|3307|given" << true;
        // What counts is that a port was written, not that it differs from 3306; comparing the
        // value with the default would not do.
        QTest::newRow("port= with the default value")
            << QByteArray("host=localhost\nport=3306") << "localhost|3306|given" << true;
        QTest::newRow("localhost with a port in the list")
            << QByteArray("host=localhost:3307") << "localhost|3307|given" << false;
        QTest::newRow("the default port written in the list")
            << QByteArray("host=localhost:3306") << "localhost|3306|given" << false;
        QTest::newRow("only port=") << QByteArray("port=3307") << "127.0.0.1|3307|given" << true;
        // An empty host line means the default server, whereas an empty entry inside a list is an
        // error.
        QTest::newRow("an empty host") << QByteArray("host=\nport=3307") << "127.0.0.1|3307|given" << true;
        QTest::newRow("a list, some with ports")
            << QByteArray("host= localhost , db2:3308,db3 ")
            << "localhost|3306|default,db2|3308|given,db3|3306|default" << false;
        // The port= value fills in only entries without a port of their own: localhost gets 3310
        // and db2 keeps 3308.
        QTest::newRow("a list and port=")
            << QByteArray("host=localhost,db2:3308\nport=3310") << "localhost|3310|given,db2|3308|given" << true;
        QTest::newRow("IPv6 in brackets") << QByteArray("host=[::1]") << "::1|3306|default" << false;
        QTest::newRow("IPv6 in brackets with a port")
            << QByteArray("host=[::1]:3307,[2001:db8::5]") << "::1|3307|given,2001:db8::5|3306|default" << false;
        // The brackets are dropped, but the zone stays part of the host.
        QTest::newRow("IPv6 with a zone")
            << QByteArray("host=[fe80::1%eth0]:3307") << "fe80::1%eth0|3307|given" << false;
        // Repeated servers are kept, not merged.
        QTest::newRow("the same server twice")
            << QByteArray("host=db1:3306,db1:3306") << "db1|3306|given,db1|3306|given" << false;
        // Zeros in front are ignored however many there are: the second port has 13 characters and
        // is still 3307. The entry db2 takes 3308 from port=003308.
        QTest::newRow("leading zeros, in the list and in port=")
            << QByteArray("host=db1:003306,[::1]:0000000003307,db2\nport=003308")
            << "db1|3306|given,::1|3307|given,db2|3308|given" << true;
    }
    void serverListsAndWhetherTheirPortsWereGiven()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, servers);
        QFETCH(bool, portGiven);
        ScopedConfig config("[database]\n" + lines + "\n");
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(describe(settings.servers), servers);
        QCOMPARE(settings.portGiven, portGiven);
    }

    // The file refuses NUL bytes before its list is read; the list's parser refuses them itself,
    // since a name passed on to the system would end at the NUL.
    void aServerListHoldingANulIsMalformed_data()
    {
        QTest::addColumn<QString>("servers");
        // The NUL is joined into each list at a place where a parser that stops at it would see a
        // shorter and perhaps valid text, such as "db1:33".
        const QChar nul(0);
        QTest::newRow("an IPv6 address ending in it") << QStringLiteral("[::") + nul + u']';
        QTest::newRow("after an IPv6 address, with a port") << QStringLiteral("[::1") + nul + QStringLiteral("]:3306");
        QTest::newRow("in a zone") << QStringLiteral("[fe80::1%eth") + nul + u']';
        QTest::newRow("in a name") << QStringLiteral("db1") + nul + QStringLiteral(",db2");
        QTest::newRow("in a port") << QStringLiteral("db1:33") + nul;
    }
    void aServerListHoldingANulIsMalformed()
    {
        QFETCH(QString, servers);
        QString error;
        // Failure shows as an empty list together with a text in error; parse() does not throw
        // here as load() does for a malformed list.
        QCOMPARE(ServerList::parse(servers, 3306, &error), QList<ServerAddress>());
        QVERIFY(!error.isEmpty());
    }

    // Even without a file the server list is filled, with one entry that matches the default host
    // and port, so that code going through the list finds a server.
    void theDefaultsListTheDefaultServer()
    {
        ScopedConfig config("");
        QFile::remove(config.filePath());
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(describe(settings.servers), "127.0.0.1|3306|default");
        QCOMPARE(settings.portGiven, false);
    }
};

// This main function creates no GUI application, so these tests run without a display.
QTEST_GUILESS_MAIN(tst_SiteConfig)
#include "tst_siteconfig.moc"
