#pragma once

#include <QString>
#include <QtGlobal>

// Work on the user-interface thread that may last: a Delete of a big subtree, a load. While
// one lives, the event loop runs between its steps and while the server is waited for, so the
// windows repaint and answer the desktop; mouse and key input that would start other work is
// dropped, and closing a window asks the work to stop (the window closes once it has). Past a
// second a progress dialog shows the work's label and how far it got, with Cancel (and Esc).
//
// Works nest: the outermost owns the clock, the dialog and the input filter; an inner one only
// names its part of the work and its total while it lives.
class TLongWork {
public:
    // When the second before the dialog starts: with the work, or with the program (the work
    // that opens the first window).
    enum class Clock { SinceWorkStart, SinceProgramStart };
    // total: the steps the work will take, or 0 when unknown (the bar then only moves).
    explicit TLongWork(const QString &label, qint64 total = 0, Clock from = Clock::SinceWorkStart);
    ~TLongWork();
    TLongWork(const TLongWork &) = delete;
    TLongWork &operator=(const TLongWork &) = delete;

    // Reports the steps done so far, and lets the event loop run when it is due. Cheap enough
    // to call for every row.
    void Step(qint64 done)
    {
        m_done = done;
        Poll();
    }
    // Runs the event loop if it is due; cheap enough to call for every node of a walk.
    void Poll()
    {
        if ((++m_calls & 63) == 0)
            PollNow();
    }
    void setTotal(qint64 total) { m_total = total; }

    // The user asked to stop: Cancel, Esc, or closing a window.
    bool Cancelled() const;
    // The stop came from closing a window: there is nothing left to tell the user.
    bool Closing() const;
    // Ends the handler that runs the work, silently, when the user asked to stop: for work made
    // of steps that each stand on their own.
    void AbortIfCancelled() const;

    // Whether any work is running.
    static bool Running();
    // Lets the innermost work run the event loop when its turn is due: for passes that know
    // no work of their own.
    static void PollCurrent();

private:
    friend class TLongWorkState;

    static constexpr int dialogDelayMs = 1000;
    static constexpr int pumpEveryMs = 20;

    // Runs the event loop if its turn is due.
    void PollNow();

    QString m_label;
    qint64 m_total;
    qint64 m_done = 0;
    quint32 m_calls = 0;
    TLongWork *m_outer;
};
