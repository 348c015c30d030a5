/*
 * Answers modal dialogs from a timer that keeps firing inside the event loop a dialog runs, so the
 * code under test can be blocked in the dialog and still get its answer. A tick that finds a
 * waiting dialog records its title and text, then runs one action on it. The factory methods build
 * actions that hold copies of their arguments and so outlive the call.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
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
    // A progress dialog is the program's own, shown while work lasts; it asks nothing.
    if (!dialog || !dialog->isVisible() || qobject_cast<QProgressDialog *>(dialog))
        return;
    // Recorded before the action runs, since that may close the dialog. A dialog still open at the
    // next tick is recorded again and gets the next action.
    m_titles << dialog->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        m_texts << box->text();
    } else {
        const auto labels = dialog->findChildren<QLabel *>();
        m_texts << (labels.isEmpty() ? QString() : labels.first()->text());
    }
    // With two actions, the first three records use indexes 0, 1 and 1. The list must not be
    // empty, or the index would be -1.
    const Action &action = m_actions[qMin(m_titles.size(), m_actions.size()) - 1];
    action(dialog);
}

ModalAnswerer::Action ModalAnswerer::pressOk()
{
    return click(QStringLiteral("OK"));
}

ModalAnswerer::Action ModalAnswerer::typeOrPressOk(const QString &text)
{
    return [text](QWidget *dialog) {
        if (auto *edit = dialog->findChild<QLineEdit *>()) {
            // type() replaces just the selection, so any preset text has to go first.
            edit->clear();
            type(text)(dialog);
        } else {
            pressOk()(dialog);
        }
    };
}

ModalAnswerer::Action ModalAnswerer::click(const QString &caption)
{
    return [caption](QWidget *dialog) {
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
            // text() returns a copy, so dropping the mnemonic marker leaves the button unchanged:
            // "&OK" matches the caption "OK".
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
        // Printable text is typed key by key, each key carrying one code point (QTest's own
        // helpers know only ASCII); control characters cannot be typed, so they are inserted.
        const QList<uint> codePoints = text.toUcs4();
        const bool printable = std::all_of(codePoints.begin(), codePoints.end(),
                                           [](uint c) { return QChar::isPrint(char32_t(c)); });
        if (printable) {
            for (const uint c : codePoints) {
                const QString key = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
                // The key code is 0 because the edit box inserts the event's text, which may be
                // two UTF-16 units, as for U+1F600.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
                QApplication::sendEvent(edit, &press);
                QApplication::sendEvent(edit, &release);
            }
        } else {
            edit->insert(text);
        }
        QTest::keyClick(edit, key);
    };
}

ModalAnswerer::Action ModalAnswerer::press(Qt::Key key)
{
    return [key](QWidget *dialog) {
        // The key goes to the child that has the focus, as a real one would, or to the dialog when
        // none has.
        QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
    };
}
