#pragma once

#include <QObject>

class QSocketNotifier;

// Closes the windows when the session asks the program to end (SIGTERM at logout, SIGHUP when
// its terminal goes, SIGINT for Ctrl+C), as closing them by hand does: work under way stops
// the way Cancel stops it, and what the program started (its private server) is stopped. One
// lives at a time; the signals get their former handling back when it goes.
class CloseOnSignals : public QObject {
    Q_OBJECT
public:
    explicit CloseOnSignals(QObject *parent = nullptr);
    ~CloseOnSignals() override;

    // A signal came: the event loop should not start (or go on) once the windows are closed.
    bool requested() const { return m_requested; }

private:
    void handle();

    QSocketNotifier *m_notifier;
    bool m_requested = false;
};
