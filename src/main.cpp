#include "MainUnit.h"
#include "db/ServerLogin.h"
#include "ui/CloseOnSignals.h"
#include "ui/TStyleManager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QScopeGuard>

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Qt picks its windowing platform while the application object is built, before the
// arguments are ours to read, and aborts when that platform finds no display. --help and
// --version must answer in a terminal without one (a package's own checks run there), so
// without a display and without a platform chosen by the user, the answers come from the
// offscreen platform and the window is refused with a message.
bool platformChosen(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

[[nodiscard]] int refuse(const QString &why)
{
    std::fprintf(stderr, "nodebank: %s\nTry 'nodebank --help' for more information.\n", qPrintable(why));
    return 2;
}

// Reads what is left of the command line once Qt has taken its own options (-platform,
// -style, ...). --help, --help-all and --version answer and end the process; a wrong
// argument gives a non-negative exit status; -1 means: open the window.
int answerCommandLine()
{
    QCommandLineParser parser;
    // Single-dash words are whole options, as Qt's own are: "-style" is one unknown option,
    // not the six letters s, t, y, l, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("See and edit a hierarchy of named items kept in the MySQL table nodebank.tree.\n"
                       "The connection is configured in $XDG_CONFIG_HOME/nodebank/nodebank.conf;\n"
                       "see nodebank(1)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QStringList arguments = QCoreApplication::arguments();
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'").arg(extra.constFirst()));
    // Qt's own answers, with its options listed by --help-all; they end the process.
    parser.process(arguments);
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The password is in this process's memory: no core file and no other process of the user
    // (a debugger, /proc/PID/mem) may read it, as password managers keep theirs.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Last to go: exit() must not run while a login thread is inside the client library or
    // OpenSSL, whose own clean-up at exit would pull the ground from under it.
    const auto stopLogins = qScopeGuard([] { ServerLogin::stopAttempts(); });
    QCoreApplication::setApplicationName(QStringLiteral("nodebank"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NODEBANK_VERSION));
    const bool headless = !platformChosen(argc, argv) && !displayAvailable();
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    if (const int code = answerCommandLine(); code >= 0)
        return code;
    if (headless) {
        std::fprintf(stderr, "nodebank: there is no display to show the window on (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set); start it in a desktop session, or on a virtual "
                             "display: xvfb-run -a nodebank\n");
        return EXIT_FAILURE;
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nodebank.png")));
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"));

    const CloseOnSignals signalsClose;
    TMainForm form;
    MainForm = &form;
    form.show();
    // Asked to end while the window was opening: it is closed already.
    const int code = signalsClose.requested() ? 0 : QApplication::exec();
    MainForm = nullptr;
    return code;
}
