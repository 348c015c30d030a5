#include "MainUnit.h"
#include "ui/TStyleManager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

namespace {

// --version and --help answer without opening a window (and without a display); the program
// takes no other arguments.
int answerCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("See and edit a hierarchy of named items kept in the MySQL table nodebank.tree.\n"
                       "The connection is configured in $XDG_CONFIG_HOME/nodebank/nodebank.conf."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
                                ? QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().join(u' '))
                                : parser.errorText();
        std::fprintf(stderr, "nodebank: %s\n\n%s", qPrintable(why), qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("nodebank %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("nodebank"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    if (argc > 1)
        return answerCommandLine(argc, argv) == 0 ? 0 : 2;

    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nodebank.png")));
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"));

    TMainForm form;
    MainForm = &form;
    form.show();
    const int code = QApplication::exec();
    MainForm = nullptr;
    return code;
}
