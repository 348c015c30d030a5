#include "ui/TButton.h"

#include "ui/EventBoundary.h"

TButton::TButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    connect(this, &QPushButton::clicked, this, &TButton::Click);
}

void TButton::Click()
{
    if (OnClick)
        RunHandler([this] { OnClick(this); });
}
