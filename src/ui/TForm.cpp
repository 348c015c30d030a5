#include "ui/TForm.h"

#include "ui/EventBoundary.h"

#include <QCloseEvent>
#include <QShowEvent>

TForm::TForm(QWidget *parent) : QWidget(parent)
{
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt delivers this before the window is mapped; later show events (after minimising)
    // are not a first show.
    if (m_shownOnce || event->spontaneous())
        return;
    m_shownOnce = true;
    if (OnShow)
        RunHandler([&] { OnShow(this); });
}

void TForm::closeEvent(QCloseEvent *event)
{
    TCloseAction action = TCloseAction::caFree;
    if (OnClose)
        RunHandler([&] { OnClose(this, action); });
    if (action == TCloseAction::caNone)
        event->ignore();
    else
        event->accept();
}
