/*
 * Runs handlers so that the exceptions caught here end in a modal box or, for EAbort, in silence.
 */
#include "ui/EventBoundary.h"

#include "core/Exception.h"
#include "ui/Application.h"

#include <QApplication>
#include <QMessageBox>

QString ErrorBoxText(const QString &message)
{
    // Compares character codes: "Failed" becomes "Failed.", while "Failed!" stays as it is because
    // "!" sorts before ".".
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void RunHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        ShowErrorBox(e.Message());
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
