#pragma once

#include <QPushButton>

#include <functional>

// A push button whose click handler runs inside the event boundary.
class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(const QString &caption, QWidget *parent);

    std::function<void(QObject *Sender)> OnClick;

    // Does what a click does, including showing an error the handler raises.
    void Click();
};
