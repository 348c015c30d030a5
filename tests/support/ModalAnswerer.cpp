#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

ModalAnswerer::ModalAnswerer(Action action) : ModalAnswerer(QList<Action>{std::move(action)})
{
}

ModalAnswerer::ModalAnswerer(QList<Action> actions) : m_actions(std::move(actions))
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start(10);
}

void ModalAnswerer::poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible())
        return;
    m_titles << dialog->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        m_texts << box->text();
    } else {
        const auto labels = dialog->findChildren<QLabel *>();
        m_texts << (labels.isEmpty() ? QString() : labels.first()->text());
    }
    const Action &action = m_actions[qMin(m_titles.size(), m_actions.size()) - 1];
    action(dialog);
}

ModalAnswerer::Action ModalAnswerer::pressOk()
{
    return click(QStringLiteral("OK"));
}

ModalAnswerer::Action ModalAnswerer::click(const QString &caption)
{
    return [caption](QWidget *dialog) {
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
            if (button->text().remove(u'&') == caption) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        qWarning("no button \"%s\" in dialog \"%s\"", qPrintable(caption), qPrintable(dialog->windowTitle()));
        dialog->close();
    };
}

ModalAnswerer::Action ModalAnswerer::type(const QString &text, Qt::Key key)
{
    return [text, key](QWidget *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>();
        if (!edit) {
            qWarning("no edit box in dialog \"%s\"", qPrintable(dialog->windowTitle()));
            dialog->close();
            return;
        }
        // Key events cannot carry surrogate pairs or control characters; insert() goes through
        // the same length limit as typing.
        const bool typeable = std::all_of(text.begin(), text.end(),
                                          [](QChar c) { return c >= u' ' && !c.isSurrogate(); });
        if (typeable)
            QTest::keyClicks(edit, text);
        else
            edit->insert(text);
        QTest::keyClick(edit, key);
    };
}

ModalAnswerer::Action ModalAnswerer::press(Qt::Key key)
{
    return [key](QWidget *dialog) {
        QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
    };
}
