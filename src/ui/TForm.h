#pragma once

#include <QWidget>

#include <functional>

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// A top-level window with show and close events, as the window classes of this program expect.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget *parent = nullptr);

    QString Caption() const { return windowTitle(); }
    void setCaption(const QString &caption) { setWindowTitle(caption); }
    // Sets the size of the area inside the window frame.
    void setClientSize(int width, int height) { resize(width, height); }

    // Runs once, when the window first becomes visible, before it is first drawn.
    std::function<void(QObject *Sender)> OnShow;
    // Runs when the window is closed; the action is left as caFree to end the program.
    std::function<void(QObject *Sender, TCloseAction &Action)> OnClose;

    // Runs handler when the keys ("Ctrl+Z") are pressed anywhere in the window, as a button's
    // click runs: not while other work runs. A line being edited keeps the keys it uses itself.
    void AddShortCut(const QString &keys, std::function<void(QObject *Sender)> handler);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_shownOnce = false;
};
