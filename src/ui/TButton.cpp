#include "ui/TButton.h"

#include "ui/EventBoundary.h"
#include "ui/TLongWork.h"

TButton::TButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    connect(this, &QPushButton::clicked, this, &TButton::Click);
}

void TButton::Click()
{
    // Input is held back while work runs, but a press can come another way (a screen reader's
    // action): no command starts inside another.
    if (OnClick && !TLongWork::Running())
        RunHandler([this] { OnClick(this); });
}
