#include "ui/TLongWork.h"

#include "core/Exception.h"
#include "db/ServerWait.h"
#include "ui/Application.h"
#include "ui/TForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QProgressDialog>

#include <memory>

namespace {

TLongWork *innermost = nullptr;

// Started with the program's static data, before main().
const QElapsedTimer programClock = [] {
    QElapsedTimer clock;
    clock.start();
    return clock;
}();

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ToolTip:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// What the outermost work owns while it runs.
class TLongWorkState : public QObject {
public:
    explicit TLongWorkState(TLongWork::Clock from)
    {
        m_clock.start();
        // A window within a second of the start, whatever came before the work: the dialog is
        // due a little earlier, as the event loop comes round only every few milliseconds.
        if (from == TLongWork::Clock::SinceProgramStart)
            m_dialogDelayMs = std::max<qint64>(0, TLongWork::dialogDelayMs - 100 - programClock.elapsed());
        m_sincePump.start();
        qApp->installEventFilter(this);
    }

    ~TLongWorkState() override
    {
        qApp->removeEventFilter(this);
        // The window asked to close while the work ran: it closes now, once the handler that
        // ran the work has returned.
        for (const QPointer<QWidget> &window : std::as_const(m_closeRequests)) {
            if (window)
                QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        }
    }

    void pump(const TLongWork &work)
    {
        if (!m_dialog && m_clock.elapsed() >= m_dialogDelayMs)
            openDialog();
        if (m_dialog)
            showProgress(work);
        // Until nothing is pending, not one pass: after a pass that ran timers, the event loop
        // holds them back until the other sources are idle.
        QCoreApplication::processEvents(QEventLoop::AllEvents, TLongWork::pumpEveryMs / 2);
        m_sincePump.restart();
    }
    bool due() const { return m_sincePump.hasExpired(TLongWork::pumpEveryMs); }

    bool cancelled = false;
    bool closing = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The program's windows wait for the work; its dialogs close as they always do.
        if (event->type() == QEvent::Close && qobject_cast<TForm *>(watched)) {
            auto *widget = static_cast<QWidget *>(watched);
            // The window stays until the work has stopped at a boundary.
            static_cast<QCloseEvent *>(event)->ignore();
            cancelled = closing = true;
            if (!m_closeRequests.contains(widget))
                m_closeRequests.append(widget);
            return true;
        }
        if (!isUserInput(event->type()) || !watched->isWidgetType())
            return false;
        // Only the progress dialog takes input while the work runs, and a modal dialog that
        // the work itself opened (an error box of a step with a handler of its own).
        const QWidget *window = static_cast<QWidget *>(watched)->window();
        if (window == m_dialog.get())
            return false;
        const QWidget *modal = QApplication::activeModalWidget();
        return !(modal && modal != m_dialog.get() && window == modal);
    }

private:
    void openDialog()
    {
        m_dialog = std::make_unique<QProgressDialog>(QApplication::activeWindow());
        m_dialog->setWindowTitle(ApplicationTitle());
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setMinimumDuration(0);
        m_dialog->setMinimumWidth(360);
        // Cancel, Esc and the dialog's close box; the dialog stays to say that the work is stopping.
        QObject::connect(m_dialog.get(), &QProgressDialog::canceled, m_dialog.get(),
                         [this] { cancelled = true; });
        QObject::connect(m_dialog.get(), &QDialog::rejected, m_dialog.get(), [this] { cancelled = true; });
        m_dialog->show();
    }

    void showProgress(const TLongWork &work)
    {
        // The dialog tells of the innermost work, which knows its own part and total.
        const TLongWork &shown = innermost ? *innermost : work;
        const QLocale locale;
        QString label = shown.m_label;
        if (shown.m_total > 0)
            label += QStringLiteral("\n%1 of %2")
                         .arg(locale.toString(shown.m_done), locale.toString(shown.m_total));
        else if (shown.m_done > 0)
            label += QStringLiteral("\n%1").arg(locale.toString(shown.m_done));
        if (cancelled)
            label += QStringLiteral("\nStopping…");
        if (!m_dialog->isVisible())
            m_dialog->show();
        if (m_dialog->labelText() != label)
            m_dialog->setLabelText(label);
        // An estimate may fall short: the bar then stays full rather than overflow.
        const qint64 total = shown.m_total > 0 ? std::max(shown.m_total, shown.m_done) : 0;
        const int scale = total > 1000000 ? int(total / 1000000 + 1) : 1; // the bar counts in int
        m_dialog->setMaximum(int(total / scale));
        if (total > 0)
            m_dialog->setValue(int(shown.m_done / scale));
    }

    QElapsedTimer m_clock;
    qint64 m_dialogDelayMs = TLongWork::dialogDelayMs;
    QElapsedTimer m_sincePump;
    std::unique_ptr<QProgressDialog> m_dialog;
    QList<QPointer<QWidget>> m_closeRequests;
    // The server waits of the work run the event loop too.
    const ServerWait::IdleScope m_serverWaits{[this] {
        if (innermost)
            pump(*innermost);
    }};
};

namespace {
std::unique_ptr<TLongWorkState> state;
} // namespace

TLongWork::TLongWork(const QString &label, qint64 total, Clock from)
    : m_label(label), m_total(total), m_outer(innermost)
{
    innermost = this;
    if (!state && qApp)
        state = std::make_unique<TLongWorkState>(from);
}

TLongWork::~TLongWork()
{
    innermost = m_outer;
    if (!m_outer)
        state.reset();
}

void TLongWork::PollNow()
{
    if (state && state->due())
        state->pump(*this);
}

bool TLongWork::Cancelled() const
{
    return state && state->cancelled;
}

void TLongWork::AbortIfCancelled() const
{
    if (Cancelled())
        throw EAbort();
}

bool TLongWork::Closing() const
{
    return state && state->closing;
}

void TLongWork::PollCurrent()
{
    if (innermost)
        innermost->PollNow();
}

bool TLongWork::Running()
{
    return innermost != nullptr;
}
