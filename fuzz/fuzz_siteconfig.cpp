// The configuration file: the same files accepted as by a parser written from the README, and
// an accepted file gives exactly the values its lines name; a refusal names the file, and the
// line when one line is at fault. Each input is read as a file of mode 600 and of mode 644.

#include "FuzzInput.h"
#include "ReferenceModels.h"

#include "core/Exception.h"
#include "db/SiteConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

QString configFolder;

struct Expected {
    bool accepted = false;
    int line = 0; // the line an error names, 0 for the whole file
    SiteConfig config;
};

// Blanks are spaces, tabs and carriage returns (a Windows line end).
QString blanksTrimmed(const QString &s)
{
    static const QRegularExpression around(QStringLiteral("^[ \t\r]+|[ \t\r]+$"));
    return QString(s).remove(around);
}

// Keys and the section name are ASCII; only their ASCII letters have a case.
QString asciiLower(const QString &s)
{
    QString out = s;
    for (QChar &c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

Expected refused(int line)
{
    Expected e;
    e.line = line;
    return e;
}

// The README's rules, line by line, the first broken one deciding.
Expected expectedFrom(QByteArray bytes, bool othersRead)
{
    if (bytes.size() > 64 * 1024 || bytes.contains('\0'))
        return refused(0);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3); // a byte order mark is no part of the text
    if (!Reference::isUtf8(bytes))
        return refused(0);
    // Decoded exactly: QString::fromUtf8 would drop a second mark too.
    const QStringList lines = Reference::decodeEscaped(bytes).split(u'\n');
    Expected e;
    SiteConfig &c = e.config;
    QStringList seen;
    bool inSection = false;
    int hostLine = 0;
    for (int n = 0; n < lines.size(); ++n) {
        const int line = n + 1;
        const QString trimmed = blanksTrimmed(lines[n]);
        if (trimmed.isEmpty() || trimmed[0] == u';' || trimmed[0] == u'#')
            continue;
        if (trimmed[0] == u'[') {
            if (asciiLower(trimmed) != QLatin1String("[database]"))
                return refused(line);
            inSection = true;
            continue;
        }
        const qsizetype eq = lines[n].indexOf(u'=');
        if (eq < 0)
            return refused(line);
        const QString key = asciiLower(blanksTrimmed(lines[n].left(eq)));
        const QString value = blanksTrimmed(lines[n].mid(eq + 1));
        if (key.isEmpty() || !inSection || seen.contains(key))
            return refused(line);
        seen << key;
        if (key == QLatin1String("host")) {
            c.host = value.isEmpty() ? QStringLiteral("127.0.0.1") : value;
            hostLine = line;
        } else if (key == QLatin1String("port")) {
            const std::optional<unsigned int> port = Reference::port(value);
            if (!port)
                return refused(line);
            c.port = int(*port);
            c.portGiven = true;
        } else if (key == QLatin1String("ssl")) {
            const QString mode = asciiLower(value);
            if (!mode.isEmpty() && mode != QLatin1String("required") && mode != QLatin1String("verify_identity"))
                return refused(line);
            c.ssl = mode;
        } else if (key == QLatin1String("user")) {
            c.user = value;
        } else if (key == QLatin1String("password")) {
            c.password = value;
        } else if (key == QLatin1String("socket")) {
            c.socket = value;
        } else if (key == QLatin1String("ssl_ca")) {
            c.sslCa = value;
        } else if (key == QLatin1String("ssl_cert")) {
            c.sslCert = value;
        } else if (key == QLatin1String("ssl_key")) {
            c.sslKey = value;
        } else if (key == QLatin1String("server_public_key")) {
            c.serverPublicKey = value;
        } else {
            return refused(line);
        }
    }
    const Reference::ServerList servers = Reference::serverList(c.host, unsigned(c.port), c.portGiven);
    if (!servers.servers)
        return refused(hostLine);
    for (const Reference::Server &s : *servers.servers)
        c.servers << ServerAddress{s.host, s.port, s.portGiven};
    if (othersRead && !c.password.isEmpty())
        return refused(0);
    e.accepted = true;
    return e;
}

QString describe(const SiteConfig &c)
{
    QStringList servers;
    for (const ServerAddress &s : c.servers)
        servers << QStringLiteral("%1|%2|%3").arg(s.host).arg(s.port).arg(s.portGiven);
    return QStringList{c.host, QString::number(c.port), QString::number(c.portGiven), servers.join(u','), c.user,
                       c.password, c.socket, c.ssl, c.sslCa, c.sslCert, c.sslKey, c.serverPublicKey}
        .join(QStringLiteral("\n  "));
}

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fchmod(fd, mode) != 0) {
        std::perror("cannot write the configuration file");
        std::abort();
    }
    ::close(fd);
}

void readAs(const QByteArray &bytes, mode_t mode)
{
    const QString path = SiteConfig::filePath();
    writeFile(path, bytes, mode);
    const Expected expected = expectedFrom(bytes, mode & S_IROTH);
    const QString shown = QStringLiteral("mode %1, file:\n%2\n(%3)")
                              .arg(QString::number(mode, 8), QString::fromUtf8(bytes), QString::fromLatin1(bytes.toHex(' ')));
    try {
        const SiteConfig config = SiteConfig::load();
        FUZZ_CHECK(expected.accepted, shown + QStringLiteral("\naccepted, expected an error at line %1: ")
                                                  .arg(expected.line) + describe(config));
        FUZZ_CHECK(describe(config) == describe(expected.config),
                   shown + QStringLiteral("\nread:\n  %1\nexpected:\n  %2").arg(describe(config), describe(expected.config)));
    } catch (const Exception &e) {
        FUZZ_CHECK(!expected.accepted, shown + QStringLiteral("\nrefused: ") + e.Message());
        FUZZ_CHECK(e.Message().contains(path), shown + QStringLiteral("\nthe error does not name the file: ") + e.Message());
        if (expected.line > 0)
            FUZZ_CHECK(e.Message().contains(QStringLiteral(", line %1: ").arg(expected.line)),
                       shown + QStringLiteral("\nthe error does not name line %1: ").arg(expected.line) + e.Message());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A folder of our own for the file, as the program expects it: the user's, mode 700. In
    // memory where there is a place for it: on a disk, rewriting a file waits for its blocks.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QByteArray folder = QFile::encodeName(base) + "/nodebank-fuzz-config.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    configFolder = QString::fromLocal8Bit(folder);
    ::setenv("XDG_CONFIG_HOME", folder.constData(), 1);
    ::mkdir((folder + "/nodebank").constData(), 0700);
    std::atexit([] { QDir(configFolder).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    readAs(bytes, 0600);
    readAs(bytes, 0644);
    return 0;
}
