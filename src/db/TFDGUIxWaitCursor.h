#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The database-wait cursor: shown while statements run, restored 50 ms after the last step.
class TFDGUIxWaitCursor : public QObject {
    Q_OBJECT
public:
    // Marks one step of database work; cheap enough to call for every fetched row.
    static void StartWait();

private:
    TFDGUIxWaitCursor();
    void mark();
    void check();

    QTimer m_timer;
    QElapsedTimer m_sinceLastStep;
    bool m_shown = false;
};
