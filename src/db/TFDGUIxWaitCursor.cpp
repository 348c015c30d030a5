/*
 * Pushes the wait cursor on the first step of work and pops it from a single-shot timer once steps
 * stop coming; each step stamps the clock that the timer's slot reads.
 */
#include "db/TFDGUIxWaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
constexpr int restoreDelayMs = 50;
}

TFDGUIxWaitCursor::TFDGUIxWaitCursor()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TFDGUIxWaitCursor::check);
}

void TFDGUIxWaitCursor::StartWait()
{
    if (!qGuiApp)
        return;
    static TFDGUIxWaitCursor *instance = [] {
        auto *cursor = new TFDGUIxWaitCursor;
        cursor->setParent(qGuiApp); // lives as long as the application
        return cursor;
    }();
    instance->mark();
}

void TFDGUIxWaitCursor::mark()
{
    m_sinceLastStep.start();
    // Qt stacks override cursors, so one push must meet one restore.
    if (m_shown)
        return;
    m_shown = true;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_timer.start(restoreDelayMs);
}

void TFDGUIxWaitCursor::check()
{
    // Steps keep the timer armed without restarting it for each of them.
    const qint64 idle = m_sinceLastStep.elapsed();
    // If the timer fires at 50 ms and the last step came at 30, idle is 20 and it runs 30 ms more.
    if (idle < restoreDelayMs) {
        m_timer.start(int(restoreDelayMs - idle));
        return;
    }
    m_shown = false;
    QGuiApplication::restoreOverrideCursor();
}
