#include "db/SiteConfig.h"

#include "core/Exception.h"
#include "db/ServerList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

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

QString textKeyNames()
{
    QStringList names;
    for (const auto &[name, member] : textKeys)
        names << name;
    return names.join(QStringLiteral(", "));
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

class Reader {
public:
    explicit Reader(QString path) : m_path(std::move(path)) {}

    [[noreturn]] void fail(const QString &why) const
    {
        throw Exception(QStringLiteral("The configuration file %1: %2").arg(m_path, why));
    }
    [[noreturn]] void failAt(int line, const QString &why) const
    {
        throw Exception(QStringLiteral("The configuration file %1, line %2: %3").arg(m_path).arg(line).arg(why));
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
                if (trimmed.compare(QLatin1String("[database]"), Qt::CaseInsensitive) != 0)
                    failAt(line, QStringLiteral("unknown section %1; the only section is [database]").arg(trimmed));
                inDatabase = true;
                continue;
            }
            const qsizetype eq = lines[n].indexOf(u'=');
            if (eq < 0)
                failAt(line, QStringLiteral("expected key=value"));
            const QString key = trimBlanks(QStringView(lines[n]).left(eq)).toLower();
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
            bool ok = false;
            const int port = value.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                failAt(line, QStringLiteral("the port \"%1\" must be a number from 1 to 65535").arg(value));
            config.port = port;
            config.portGiven = true;
        } else if (key == QLatin1String("ssl")) {
            const QString mode = value.toLower();
            if (!mode.isEmpty() && mode != QLatin1String("required") && mode != QLatin1String("verify_identity"))
                failAt(line, QStringLiteral("ssl must be \"required\" or \"verify_identity\", not \"%1\"").arg(value));
            config.ssl = mode;
        } else if (QString SiteConfig::*text = textKey(key)) {
            config.*text = value;
        } else {
            failAt(line, QStringLiteral("unknown key \"%1\"; the keys are host, port, ssl, %2").arg(key, textKeyNames()));
        }
    }

    QString m_path;
};

} // namespace

QString SiteConfig::filePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("nodebank/nodebank.conf"));
}

SiteConfig SiteConfig::load()
{
    const QString path = filePath();
    const QFileInfo info(path);
    if (!info.exists()) {
        SiteConfig defaults;
        defaults.servers = ServerList::parse(defaults.host, uint(defaults.port));
        return defaults;
    }
    const Reader reader(path);
    if (!info.isFile())
        reader.fail(QStringLiteral("is not a file"));
    // Whoever may change the file may point the program at a server of theirs and collect
    // the password.
    const auto writable = QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.permissions() & writable)
        reader.fail(QStringLiteral("can be changed by other users; restrict it with: chmod 600 %1").arg(path));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the configuration file %1: %2").arg(path, file.errorString()));
    if (file.size() > maxFileSize)
        reader.fail(QStringLiteral("is too large for a configuration file"));
    const SiteConfig config = reader.read(file.readAll());

    // Like other clients' password files: a password others can read is no secret.
    const auto readable = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!config.password.isEmpty() && (info.permissions() & readable))
        reader.fail(QStringLiteral("holds a password and can be read by other users; restrict it with: chmod 600 %1")
                        .arg(path));
    return config;
}
