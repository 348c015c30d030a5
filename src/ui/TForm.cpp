/*
 * Passes a window's show, close and shortcut events to assignable handlers, each run through
 * RunHandler so that the errors it catches stay out of Qt's event code.
 */
#include "ui/TForm.h"

#include "ui/EventBoundary.h"
#include "ui/TLongWork.h"

#include <QCloseEvent>
#include <QShortcut>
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
    // Set before the handler runs, so that a show event arriving during OnShow can't start it
    // again.
    m_shownOnce = true;
    if (OnShow)
        RunHandler([&] { OnShow(this); });
}

void TForm::AddShortCut(const QString &keys, std::function<void(QObject *Sender)> handler)
{
    auto *shortcut = new QShortcut(QKeySequence(keys, QKeySequence::PortableText), this);
    connect(shortcut, &QShortcut::activated, this, [this, handler = std::move(handler)] {
        if (!TLongWork::Running())
            RunHandler([&] { handler(this); });
    });
}

void TForm::closeEvent(QCloseEvent *event)
{
    // Should OnClose fail before it changes the action, this default still lets the window close.
    TCloseAction action = TCloseAction::caFree;
    if (OnClose)
        RunHandler([&] { OnClose(this, action); });
    if (action == TCloseAction::caNone)
        event->ignore();
    else
        event->accept();
}
