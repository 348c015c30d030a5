#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

// Answers the modal dialogs that the code under test opens, the way a person would: while it
// lives, it looks for the active modal widget every few milliseconds and hands it to the
// action, which types, clicks or presses keys. What each dialog showed is recorded.
class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(QWidget *dialog)>;
    explicit ModalAnswerer(Action action);
    // Actions for successive dialogs; the last one repeats.
    explicit ModalAnswerer(QList<Action> actions);

    int count() const { return int(m_titles.size()); }
    QStringList titles() const { return m_titles; }
    // The message of a message box, or the prompt of an input dialog.
    QStringList texts() const { return m_texts; }

    // Presses OK on a message box.
    static Action pressOk();
    // Types text into an input dialog's edit box (replacing the selection) and presses the key.
    static Action type(const QString &text, Qt::Key key = Qt::Key_Return);
    // Replaces the text of an input dialog's edit box and presses Enter; presses OK on a
    // message box.
    static Action typeOrPressOk(const QString &text);
    // Clicks the dialog's button with this caption.
    static Action click(const QString &caption);
    // Presses a key in the dialog without typing.
    static Action press(Qt::Key key);

private:
    void poll();

    QList<Action> m_actions;
    QTimer m_timer;
    QStringList m_titles;
    QStringList m_texts;
};
