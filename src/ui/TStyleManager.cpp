#include "ui/TStyleManager.h"

#include "ui/EventBoundary.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

bool TStyleManager::TrySetStyle(const QString &name, bool showErrorDialog)
{
    // "Onyx Blue" is stored as :/styles/onyx-blue.qss
    const QString resource = QStringLiteral(":/styles/%1.qss").arg(name.toLower().replace(u' ', u'-'));
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        if (showErrorDialog)
            ShowErrorBox(QStringLiteral("Style '%1' not found").arg(name));
        return false;
    }
    // Fusion draws every control from the palette and the style sheet alike on every platform.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}
