#include "MainUnit.h"
#include "ui/TStyleManager.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nodebank.png")));
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"));

    TMainForm form;
    MainForm = &form;
    form.show();
    const int code = QApplication::exec();
    MainForm = nullptr;
    return code;
}
