#include "ErrorOf.h"
#include "ScopedConfig.h"
#include "db/SiteConfig.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

// The manual page, the README and --help each describe what the code takes; these tests keep
// them from drifting apart: every configuration key the parser takes, and no other, is in the
// manual page and in the README's key table, and the manual page's options are --help's.
namespace {

QString sourceFile(const char *name)
{
    QFile file(QStringLiteral(NODEBANK_SOURCE_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s", qPrintable(file.fileName()));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The lines of a section of a roff page (".SH NAME" or ".SS NAME") up to the next heading of
// the same or a higher level.
QStringList roffSection(const QString &page, const QString &heading)
{
    const QStringList lines = page.split(u'\n');
    const bool sub = heading.startsWith(QLatin1String(".SS"));
    QStringList section;
    bool inside = false;
    for (const QString &line : lines) {
        const bool isHeading = line.startsWith(QLatin1String(".SH")) || (sub && line.startsWith(QLatin1String(".SS")));
        if (isHeading && inside)
            break;
        if (inside)
            section << line;
        if (QString(line).remove(u'"') == heading)
            inside = true;
    }
    return section;
}

// The tags of a section's ".TP" items: the line after each ".TP", without fonts and escapes.
QStringList roffTags(const QStringList &section)
{
    QStringList tags;
    for (qsizetype i = 0; i + 1 < section.size(); ++i) {
        if (section[i].trimmed() != QLatin1String(".TP"))
            continue;
        QString tag = section[i + 1];
        tag.remove(QRegularExpression(QStringLiteral("^\\.[A-Z]+ ?")));
        tag.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        tag.replace(QLatin1String("\\-"), QLatin1String("-"));
        tag.remove(u'"');
        tags << tag.simplified();
    }
    return tags;
}

// Every option a text names: "-h", "--help-all", ...
QStringList optionsIn(const QStringList &texts)
{
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--?[a-z?][a-z-]*"));
    QStringList options;
    for (const QString &text : texts) {
        for (const QRegularExpressionMatch &m : option.globalMatch(text))
            options << m.captured();
    }
    return options;
}

QStringList manPageKeys()
{
    const QString page = sourceFile("docs/nodebank.1");
    const QStringList section = roffSection(page, QStringLiteral(".SH CONFIGURATION FILE"));
    QStringList keys;
    for (const QString &tag : roffTags(roffSection(section.join(u'\n'), QStringLiteral(".SS Keys"))))
        keys << tag.split(u' ').constFirst();
    return keys;
}

// The backquoted names in the first column of the README's table under "## Configuration".
QStringList readmeKeys()
{
    const QString readme = sourceFile("README.md");
    const qsizetype begin = readme.indexOf(QLatin1String("\n## Configuration\n"));
    const qsizetype end = readme.indexOf(QLatin1String("\n## "), begin + 1);
    if (begin < 0) {
        qWarning("the README has no configuration section");
        return {};
    }
    static const QRegularExpression row(QStringLiteral("^\\| ([^|]+) \\|"), QRegularExpression::MultilineOption);
    static const QRegularExpression name(QStringLiteral("`([a-z_]+)`"));
    QStringList keys;
    for (const QRegularExpressionMatch &r : row.globalMatch(readme.mid(begin, end - begin))) {
        for (const QRegularExpressionMatch &n : name.globalMatch(r.captured(1)))
            keys << n.captured(1);
    }
    return keys;
}

} // namespace

class tst_Docs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The list the documents are held to is the parser's: each of its keys is taken, and a key
    // outside it is refused.
    void everyListedKeyIsTakenByTheParser()
    {
        const QStringList keys = SiteConfig::keys();
        QVERIFY(keys.contains(QStringLiteral("host")));
        const auto valueFor = [](const QString &key) {
            return key == QLatin1String("port")           ? QStringLiteral("3307")
                   : key == QLatin1String("ssl")          ? QStringLiteral("required")
                   : key == QLatin1String("socket_owner") ? QStringLiteral("root")
                   : key == QLatin1String("private_server") ? QStringLiteral("/x")
                                                          : QStringLiteral("x");
        };
        for (const QString &key : keys) {
            ScopedConfig config(QStringLiteral("[database]\n%1=%2\n").arg(key, valueFor(key)).toUtf8());
            const QString error = errorOf([] { SiteConfig::load(); });
            QVERIFY2(error.isEmpty(), qPrintable(key + QLatin1String(": ") + error));
        }
        ScopedConfig config("[database]\nnosuchkey=x\n");
        QVERIFY(errorOf([] { SiteConfig::load(); }).contains(QLatin1String("unknown key \"nosuchkey\"")));
    }

    void manPageListsEveryKey() { QCOMPARE(sorted(manPageKeys()).join(u' '), sorted(SiteConfig::keys()).join(u' ')); }

    void readmeListsEveryKey() { QCOMPARE(sorted(readmeKeys()).join(u' '), sorted(SiteConfig::keys()).join(u' ')); }

    void manPageListsTheOptionsOfHelp()
    {
        QProcess program;
        program.start(QStringLiteral(NODEBANK_EXECUTABLE), {QStringLiteral("--help")});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        const qsizetype list = help.indexOf(QLatin1String("\nOptions:\n"));
        QVERIFY(list >= 0);
        // Each option line starts with its names, then two blanks and what it does.
        QStringList named;
        for (const QString &line : help.mid(list).split(u'\n')) {
            if (line.startsWith(QLatin1String("  -")))
                named << line.trimmed().section(QLatin1String("  "), 0, 0);
        }
        const QStringList helpOptions = optionsIn(named);
        QVERIFY(helpOptions.contains(QStringLiteral("--version")));

        const QStringList manOptions =
            optionsIn(roffTags(roffSection(sourceFile("docs/nodebank.1"), QStringLiteral(".SH OPTIONS"))));
        QCOMPARE(sorted(manOptions).join(u' '), sorted(helpOptions).join(u' '));
    }

    // What lintian checks of a manual page: groff reads it without a warning.
    void manPageFormatsWithoutWarnings()
    {
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        if (groff.isEmpty())
            QSKIP("groff is not installed");
        QProcess process;
        process.start(groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-wall"),
                              QStringLiteral("-z"), QStringLiteral(NODEBANK_SOURCE_DIR "/docs/nodebank.1")});
        QVERIFY(process.waitForFinished(30000));
        const QString warnings = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_Docs)
#include "tst_docs.moc"
