#include "db/SiteConfig.h"

#include "core/Exception.h"
#include "db/OwnerOnlyFiles.h"
#include "db/ServerList.h"
#include "db/UserName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

constexpr qint64 maxFileSize = 64 * 1024;

// The keys whose value is taken as it stands.
const std::pair<QLatin1String, QString SiteConfig::*> textKeys[] = {
    {QLatin1String("user"), &SiteConfig::user},       {QLatin1String("password"), &SiteConfig::password},
    {QLatin1String("socket"), &SiteConfig::socket},   {QLatin1String("ssl_ca"), &SiteConfig::sslCa},
    {QLatin1String("ssl_cert"), &SiteConfig::sslCert}, {QLatin1String("ssl_key"), &SiteConfig::sslKey},
    {QLatin1String("server_public_key"), &SiteConfig::serverPublicKey},
};

QString SiteConfig::*textKey(const QString &key)
{
    for (const auto &[name, member] : textKeys) {
        if (key == name)
            return member;
    }
    return nullptr;
}

QString trimBlanks(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; };
    while (begin < end && blank(s[begin]))
        ++begin;
    while (end > begin && blank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin).toString();
}

// The key names, the section and the ssl modes are ASCII, and only their ASCII letters have a
// case: Unicode's case mapping would take a Kelvin sign for "k" and a long s for "s".
QString asciiLower(QString s)
{
    for (QChar &c : s) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return s;
}

// A file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The symbolic link that makes a path lead nowhere: the path itself or one of its folders.
// Empty when the path is simply missing.
QString danglingLink(const QString &path)
{
    for (QString at = path; !at.isEmpty() && at != QLatin1String("/"); at = QFileInfo(at).path()) {
        const QByteArray name = QFile::encodeName(at);
        struct stat info {};
        if (::lstat(name.constData(), &info) == 0)
            return S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) != 0 && errno == ENOENT ? at : QString();
        if (at == QLatin1String("."))
            break;
    }
    return {};
}

// The folder that holds the file a path leads to, after every link; empty when it is gone.
QString realFolder(const QString &path)
{
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(QFile::encodeName(path).constData(), nullptr),
                                                        &::free);
    return real ? QFileInfo(QFile::decodeName(real.get())).path() : QString();
}

class Reader {
public:
    explicit Reader(QString path) : m_path(std::move(path)) {}

    // No file means the defaults, unless a link on the way leads nowhere: that is a mistake.
    SiteConfig missing() const
    {
        if (const QString link = danglingLink(m_path); !link.isEmpty())
            fail(QStringLiteral("%1 is a symbolic link to %2, which does not exist")
                     .arg(link == m_path ? QStringLiteral("it") : link, QFile::symLinkTarget(link)));
        SiteConfig defaults;
        defaults.servers = ServerList::parse(defaults.host, uint(defaults.port));
        return defaults;
    }

    [[noreturn]] void failToRead(int error) const
    {
        throw Exception(QStringLiteral("Cannot read the configuration file %1: %2").arg(m_path, qt_error_string(error)));
    }

    // Whoever may replace the file in its folder controls it as much as its owner: the folder
    // must be the user's or root's and writable by its owner only, as ssh asks of its files.
    void checkFolder(const struct stat &info, const QString &folder) const
    {
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            fail(QStringLiteral("its folder %1 belongs to another user (%2); use a folder of your own: chown %3 %1")
                     .arg(folder, userName(info.st_uid), userName(::geteuid())));
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            fail(QStringLiteral("its folder %1 can be changed by other users; restrict it with: chmod go-w %1")
                     .arg(folder));
    }

    // Reads the opened file to its end.
    QByteArray readAll(int fd) const
    {
        QByteArray bytes;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failToRead(errno);
            if (n == 0)
                return bytes;
            bytes.append(buffer, n);
            if (bytes.size() > maxFileSize)
                fail(QStringLiteral("is too large for a configuration file"));
        }
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw Exception(QStringLiteral("The configuration file %1: %2").arg(m_path, why));
    }
    [[noreturn]] void failAt(int line, const QString &why) const
    {
        throw Exception(QStringLiteral("The configuration file %1, line %2: %3").arg(m_path, QString::number(line), why));
    }

    SiteConfig read(const QByteArray &bytes) const
    {
        if (bytes.contains('\0'))
            fail(QStringLiteral("is not a text file"));
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        if (utf8.hasError())
            fail(QStringLiteral("is not a text file in UTF-8"));

        SiteConfig config;
        int hostLine = 0;
        QStringList seen;
        bool inDatabase = false;
        const QStringList lines = text.split(u'\n');
        for (int n = 0; n < lines.size(); ++n) {
            const int line = n + 1;
            const QString trimmed = trimBlanks(lines[n]);
            if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
                continue;
            if (trimmed.startsWith(u'[')) {
                if (asciiLower(trimmed) != QLatin1String("[database]"))
                    failAt(line, QStringLiteral("unknown section %1; the only section is [database]").arg(trimmed));
                inDatabase = true;
                continue;
            }
            const qsizetype eq = lines[n].indexOf(u'=');
            if (eq < 0)
                failAt(line, QStringLiteral("expected key=value"));
            const QString key = asciiLower(trimBlanks(QStringView(lines[n]).left(eq)));
            const QString value = trimBlanks(QStringView(lines[n]).mid(eq + 1));
            if (key.isEmpty())
                failAt(line, QStringLiteral("expected key=value"));
            if (!inDatabase)
                failAt(line, QStringLiteral("\"%1\" stands outside the [database] section").arg(key));
            if (seen.contains(key))
                failAt(line, QStringLiteral("\"%1\" is given twice").arg(key));
            seen << key;
            if (key == QLatin1String("host"))
                hostLine = line;
            set(config, key, value, line);
        }
        if (!config.privateServer.isEmpty() && config.socket.isEmpty())
            config.socket = QDir(config.privateServer).filePath(QStringLiteral("mysqld.sock"));
        // Read once every line is in: a port= after host= still applies to the list.
        QString why;
        config.servers = ServerList::parse(config.host, uint(config.port), &why, config.portGiven);
        if (config.servers.isEmpty())
            failAt(hostLine, why);
        return config;
    }

private:
    void set(SiteConfig &config, const QString &key, const QString &value, int line) const
    {
        if (key == QLatin1String("host")) {
            config.host = value.isEmpty() ? SiteConfig().host : value;
        } else if (key == QLatin1String("port")) {
            unsigned int port = 0;
            if (!ServerList::parsePort(value, port))
                failAt(line, QStringLiteral("the port \"%1\" must be a number from 1 to 65535").arg(value));
            config.port = int(port);
            config.portGiven = true;
        } else if (key == QLatin1String("socket_owner")) {
            if (!value.isEmpty() && !userId(value))
                failAt(line, QStringLiteral("socket_owner names the account \"%1\", which does not exist").arg(value));
            config.socketOwner = value;
        } else if (key == QLatin1String("private_server")) {
            if (!QDir::isAbsolutePath(value))
                failAt(line, QStringLiteral("private_server must be the absolute path of a folder, not \"%1\"").arg(value));
            config.privateServer = QDir::cleanPath(value);
        } else if (key == QLatin1String("ssl")) {
            const QString mode = asciiLower(value);
            if (!mode.isEmpty() && mode != QLatin1String("required") && mode != QLatin1String("verify_identity"))
                failAt(line, QStringLiteral("ssl must be \"required\" or \"verify_identity\", not \"%1\"").arg(value));
            config.ssl = mode;
        } else if (QString SiteConfig::*text = textKey(key)) {
            config.*text = value;
        } else {
            failAt(line, QStringLiteral("unknown key \"%1\"; the keys are %2")
                             .arg(key, SiteConfig::keys().join(QStringLiteral(", "))));
        }
    }

    QString m_path;
};

} // namespace

QStringList SiteConfig::keys()
{
    // The keys that set() reads itself, then those taken as they stand.
    QStringList names{QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("socket_owner"),
                      QStringLiteral("ssl"), QStringLiteral("private_server")};
    for (const auto &[name, member] : textKeys)
        names << name;
    return names;
}

QString SiteConfig::whereToLook(const QString &readFrom)
{
    if (readFrom.isEmpty())
        return QStringLiteral("There is no configuration file (%1), so the defaults were used; see man nodebank.")
            .arg(filePath());
    return QStringLiteral("The settings come from %1; see man nodebank.").arg(readFrom);
}

void SiteConfig::writePrivateServer(const QString &folder, const QString &password)
{
    const QString path = filePath();
    OwnerOnlyFiles::makeFolder(QFileInfo(path).path());
    const QByteArray text = QStringLiteral(
        "; Written by nodebank on its first start, for the private MariaDB server it made for you\n"
        "; in the folder private_server names: reached through its socket only, started by nodebank\n"
        "; when it does not run and stopped when the last nodebank window closes. See man nodebank.\n"
        "[database]\n"
        "private_server=%1\n"
        "user=root\n"
        "password=%2\n").arg(folder, password).toUtf8();
    OwnerOnlyFiles::write(path, text, QStringLiteral("the configuration file ") + path);
}

QString SiteConfig::filePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("nodebank/nodebank.conf"));
}

SiteConfig SiteConfig::load()
{
    const QString path = filePath();
    const Reader reader(path);
    const QString folderPath = QFileInfo(path).path();

    // The checks look at what was opened, not at the path before opening it: the path may
    // be made to point elsewhere in between. O_PATH: a folder we may enter but not list is fine.
    const Descriptor folder(::open(QFile::encodeName(folderPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno != ENOENT)
            reader.failToRead(errno);
        return reader.missing();
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const Descriptor file(::openat(folder.get(), QFile::encodeName(QFileInfo(path).fileName()).constData(),
                                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno != ENOENT)
            reader.failToRead(errno);
        return reader.missing();
    }

    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        reader.failToRead(errno);
    if (!S_ISREG(info.st_mode))
        reader.fail(QStringLiteral("is not a file"));
    // Whoever may change the file may point the program at a server of theirs and collect
    // the password; so may whoever may replace it in its folder.
    if (info.st_uid != ::geteuid())
        reader.fail(QStringLiteral("belongs to another user (%1), and only a file of your own is used; "
                                   "make it yours with: chown %2 %3")
                        .arg(userName(info.st_uid), userName(::geteuid()), path));
    struct stat folderInfo {};
    if (::fstat(folder.get(), &folderInfo) != 0)
        reader.failToRead(errno);
    reader.checkFolder(folderInfo, folderPath);
    // A link may lead to a file in another folder: that folder counts too.
    if (const QString real = realFolder(path); !real.isEmpty()) {
        struct stat realInfo {};
        if (::stat(QFile::encodeName(real).constData(), &realInfo) == 0 &&
            (realInfo.st_dev != folderInfo.st_dev || realInfo.st_ino != folderInfo.st_ino))
            reader.checkFolder(realInfo, real);
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        reader.fail(QStringLiteral("can be changed by other users; restrict it with: chmod 600 %1").arg(path));

    if (info.st_size > maxFileSize)
        reader.fail(QStringLiteral("is too large for a configuration file"));
    SiteConfig config = reader.read(reader.readAll(file.get()));
    config.readFrom = path;

    // Like other clients' password files: a password others can read is no secret.
    if (!config.password.isEmpty() && (info.st_mode & (S_IRGRP | S_IROTH)))
        reader.fail(QStringLiteral("holds a password and can be read by other users; restrict it with: chmod 600 %1")
                        .arg(path));
    return config;
}
