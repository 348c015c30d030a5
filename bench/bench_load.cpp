// Times the window on whatever `nodebank`.`tree` holds, offscreen, and prints key=value figures.
// One process shows the window once, then repeats every other measure and reports the best
// (the least disturbed by the rest of the machine) and, for the floor and Update, the spread
// (worst over best):
//   first show: log in twice, load every row, expand every node, paint once (once)
//   floor:      the floor program (--floor PROGRAM ARGS...), run as a child process, so that
//               it and the Update take turns: floor, Update, floor, Update, ...
//   update:     the Update command on the loaded tree (free, reload, expand), paint once
//   load:       the reload alone, without expanding
//   heap:       what the heap holds after the last Update, freed memory returned, with the
//               node store's chunks (mapped apart from the heap)
//   peak:       the process's largest resident size over all of the above
//   stall:      the longest gap between two ticks of a 10 ms timer during the Updates
//   first feedback: from the start of the process to the first window on screen, the
//               progress dialog or the main window
//   commands:   on the fully expanded tree, through the window, from the dialog's answer to
//               the painted window, repeated: Insert under the first node, Selected right
//               after, Edit and Delete of the new leaf (the tree is back as it was), then
//               collapsing and expanding the first node with the keys
//   --runs N (rounds of floor and Update, and loads; default 3), --repeats N (commands; 5)
// Other modes, instead of the above:
//   --delete-subtree  selects the top-level node with key 1 and times Delete on it
//   --big-delete      the same, and the longest pause of the event loop meanwhile
//   --chain-delete    times deleting a chain and a flat subtree of the same size
//   --deep-delete     no database: the tree work of deleting a chain selected deep in another
//                     chain, over the same selected at the top level (--runs N)
#include "MainUnit.h"
#include "tree/TDeleteOrder.h"
#include "uDMDB.h"
#include "ui/TStyleManager.h"
#include "ui/TTreeView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QShortcut>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "nodebank_bench: %s\n", qPrintable(message));
    std::exit(1);
}

// The best and the worst of repeated measures of one thing.
class Samples {
public:
    void add(double value)
    {
        m_best = std::min(m_best, value);
        m_worst = std::max(m_worst, value);
    }
    double best() const { return m_best; }
    double spread() const { return m_best > 0 ? m_worst / m_best : 0; }

private:
    double m_best = std::numeric_limits<double>::infinity();
    double m_worst = 0;
};

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Lets the view finish any layout it put off, then paints it once.
void paint(TTreeView *view)
{
    QCoreApplication::processEvents();
    view->viewport()->repaint();
}

// What the heap holds once freed memory went back to the system, with the node pool's chunks,
// which are mapped apart from it: the tree itself. Blocks too large for the arenas are mapped
// on their own and counted apart too.
double heapMegabytes(const TTreeView *view)
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd + view->Items()->PoolBytes()) / (1024.0 * 1024.0);
}

double seconds(QElapsedTimer &timer)
{
    const double s = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    return s;
}

// The longest the event loop went without running a 10 ms timer, since the last reset: how
// long the window would not have answered.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
        m_timer.start(10);
        reset();
    }
    void reset()
    {
        m_sinceTick.start();
        m_longest = 0;
    }
    double longestMs()
    {
        m_longest = std::max(m_longest, m_sinceTick.nsecsElapsed());
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

// When a progress dialog first shows, from a timer that looks every 5 ms.
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(const QElapsedTimer &clock)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, &clock] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QProgressDialog *>(widget) && widget->isVisible() && seenAt < 0)
                    seenAt = double(clock.nsecsElapsed()) / 1e9;
            }
        });
        m_timer.start(5);
    }
    double seenAt = -1;

private:
    QTimer m_timer;
};

// Runs the floor program to its end and returns the seconds it reports.
double floorSeconds(const QStringList &command)
{
    QProcess floor;
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(command.first(), command.mid(1));
    if (!floor.waitForFinished(-1) || floor.exitStatus() != QProcess::NormalExit || floor.exitCode() != 0)
        fail(QStringLiteral("the floor program %1 failed").arg(command.first()));
    const QString out = QString::fromUtf8(floor.readAllStandardOutput());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("floor_s=([0-9.]+)")).match(out);
    if (!match.hasMatch())
        fail(QStringLiteral("the floor program printed no floor_s: %1").arg(out));
    return match.captured(1).toDouble();
}

// The window shows an error in a modal box and waits for the user: a benchmark has no user,
// so it ends with the box's text instead of hanging.
class ErrorBoxWatch : public QObject {
public:
    ErrorBoxWatch()
    {
        connect(&m_timer, &QTimer::timeout, this, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                fail(QStringLiteral("the window reported an error: %1").arg(box->text()));
        });
        m_timer.start(100);
    }

private:
    QTimer m_timer;
};

// Answers the next input dialog with a text, noting the moment it pressed Enter, so that a
// command is timed from the user's answer to the painted window, not over the user's typing.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(QString text) : m_text(std::move(text))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *dialog = QApplication::activeModalWidget();
            auto *edit = dialog ? dialog->findChild<QLineEdit *>() : nullptr;
            if (!edit)
                return;
            m_timer.stop();
            edit->setText(m_text);
            answered.start();
            QTest::keyClick(edit, Qt::Key_Return);
        });
        m_timer.start(1);
    }
    QElapsedTimer answered;

private:
    QString m_text;
    QTimer m_timer;
};

// Milliseconds from the dialog's answer (or from now, without a dialog) to the painted window.
double commandMs(TMainForm &form, TButton *button, const QString &answer = QString())
{
    std::optional<DialogAnswerer> answerer;
    if (!answer.isNull())
        answerer.emplace(answer);
    QElapsedTimer timer;
    timer.start();
    button->click();
    paint(form.TreeView1);
    const qint64 ns = answerer ? answerer->answered.nsecsElapsed() : timer.nsecsElapsed();
    return double(ns) / 1e6;
}

double keyMs(TMainForm &form, Qt::Key key)
{
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(form.TreeView1, key);
    paint(form.TreeView1);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Deletes the subtree of the node with this key through the window; returns seconds.
double deleteSubtree(TMainForm &form, qint64 key)
{
    TTreeNode *node = DMDB->FindParentNode(key, form.TreeView1);
    if (!node)
        fail(QStringLiteral("no node with key %1").arg(key));
    node->setSelected(true);
    QElapsedTimer timer;
    timer.start();
    form.bDelete->click();
    paint(form.TreeView1);
    return double(timer.nsecsElapsed()) / 1e9;
}

// The deep delete: the selected chain is this long, and lies this deep in the deep case.
constexpr int deepChainNodes = 20000;

// Seconds of the tree work (no statements) of deleting a selected chain of deepChainNodes
// nodes in a view of twice as many, all expanded as after Update. Deep: the chain hangs at the
// end of another chain, its top at depth deepChainNodes. Shallow: both chains are top-level.
// Either way the same rows come before it and none after, so only the depth differs.
double deepDeleteSeconds(bool deep)
{
    TTreeView view;
    view.resize(640, 480);
    view.show();
    TTreeNodes *items = view.Items();
    items->BeginUpdate();
    TTreeNode *parent = nullptr;
    TTreeNode *target = nullptr;
    for (int i = 0; i < 2 * deepChainNodes; ++i) {
        if (i == deepChainNodes && !deep)
            parent = nullptr;
        parent = items->AddChildObject(parent, QStringLiteral("Node %1").arg(i), TNodeData(i + 1));
        if (i == deepChainNodes)
            target = parent;
    }
    items->EndUpdate();
    items->BeginUpdate();
    const int count = items->Count();
    for (int i = 0; i < count; ++i)
        items->GetNodeFromIndex(i)->setExpanded(true);
    items->EndUpdate();
    view.SetFocus();
    target->setSelected(true);
    paint(&view);

    QElapsedTimer timer;
    timer.start();
    // The order Delete goes in, without the statements, in one batch.
    items->BeginUpdate();
    for (TTreeNode *node : DeleteOrder(target, [] {}))
        node->Delete();
    items->EndUpdate();
    const double s = double(timer.nsecsElapsed()) / 1e9;
    if (items->Count() != deepChainNodes)
        fail(QStringLiteral("the deep delete left %1 nodes, not %2").arg(items->Count()).arg(deepChainNodes));
    return s;
}

int intOption(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return fallback;
    bool ok = false;
    const int value = at + 1 < args.size() ? args[at + 1].toInt(&ok) : 0;
    if (!ok || value < 1)
        fail(QStringLiteral("%1 takes a whole number of at least 1").arg(name));
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList args = application.arguments();
    QStringList floorCommand;
    if (const qsizetype at = args.indexOf(QStringLiteral("--floor")); at >= 0) {
        floorCommand = args.mid(at + 1);
        args = args.mid(0, at);
        if (floorCommand.isEmpty())
            fail(QStringLiteral("--floor needs a program"));
    }
    static const QStringList known{QStringLiteral("--runs"), QStringLiteral("--repeats"),
                                   QStringLiteral("--deep-delete"), QStringLiteral("--chain-delete"),
                                   QStringLiteral("--delete-subtree"), QStringLiteral("--big-delete")};
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (!known.contains(args[i]))
            fail(QStringLiteral("unknown option %1 (see the comment at the top of bench_load.cpp)").arg(args[i]));
        if (args[i] == QStringLiteral("--runs") || args[i] == QStringLiteral("--repeats"))
            ++i;
    }
    const int runs = intOption(args, QStringLiteral("--runs"), 3);
    const int repeats = intOption(args, QStringLiteral("--repeats"), 5);
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"));

    if (args.contains(QStringLiteral("--deep-delete"))) {
        Samples deep;
        Samples shallow;
        for (int r = 0; r < runs; ++r) {
            deep.add(deepDeleteSeconds(true));
            shallow.add(deepDeleteSeconds(false));
        }
        std::printf("deep_delete_s=%.4f shallow_delete_s=%.4f deep_delete_ratio=%.2f\n", deep.best(),
                    shallow.best(), deep.best() / shallow.best());
        return 0;
    }

    const ErrorBoxWatch errorBoxWatch;
    TMainForm form;
    MainForm = &form;
    QElapsedTimer timer;
    timer.start();
    std::optional<ProgressWatch> progressWatch(std::in_place, sinceStart);
    form.show();
    paint(form.TreeView1);
    const double firstShow = seconds(timer);
    const double firstFeedback =
        progressWatch->seenAt >= 0 ? progressWatch->seenAt : double(sinceStart.nsecsElapsed()) / 1e9;
    progressWatch.reset();
    TTreeNodes *items = form.TreeView1->Items();
    const int rows = items->Count();
    if (rows == 0)
        fail(QStringLiteral("the tree is empty: fill nodebank.tree first (and check the connection settings)"));

    if (args.contains(QStringLiteral("--chain-delete"))) {
        // The table holds a chain (keys 1..N, each under the one before) and a flat subtree of
        // the same size (key N+1 with N-1 children).
        const double chain = deleteSubtree(form, 1);
        const double flat = deleteSubtree(form, (rows / 2) + 1);
        std::printf("chain_delete_s=%.3f flat_delete_s=%.3f chain_delete_ratio=%.2f\n", chain, flat, chain / flat);
        form.close();
        return 0;
    }
    if (args.contains(QStringLiteral("--big-delete"))) {
        StallMeter stalls;
        const double deleted = deleteSubtree(form, 1);
        const double deleteStallMs = stalls.longestMs();
        const int deletedNodes = rows - items->Count();
        // Ctrl+Z puts the rows back, which leaves the table as it was for the next round.
        QShortcut *undo = nullptr;
        for (QShortcut *shortcut : form.findChildren<QShortcut *>())
            if (shortcut->key() == QKeySequence(QStringLiteral("Ctrl+Z")))
                undo = shortcut;
        if (!undo)
            fail(QStringLiteral("the window has no Ctrl+Z"));
        StallMeter undoStalls;
        timer.restart();
        Q_EMIT undo->activated();
        paint(form.TreeView1);
        const double undone = seconds(timer);
        std::printf("deleted_nodes=%d big_delete_s=%.3f big_delete_stall_ms=%.0f restored_nodes=%d undo_delete_s=%.3f "
                    "undo_delete_stall_ms=%.0f\n",
                    deletedNodes, deleted, deleteStallMs, items->Count() - (rows - deletedNodes), undone,
                    undoStalls.longestMs());
        form.close();
        return 0;
    }
    if (args.contains(QStringLiteral("--delete-subtree"))) {
        const double deleted = deleteSubtree(form, 1);
        std::printf("deleted_nodes=%d of=%d delete_s=%.3f\n", rows - items->Count(), rows, deleted);
        form.close();
        return 0;
    }

    Samples floor;
    Samples update;
    double stallMs = 0;
    for (int r = 0; r < runs; ++r) {
        if (!floorCommand.isEmpty())
            floor.add(floorSeconds(floorCommand));
        StallMeter stalls;
        timer.restart();
        form.bUpdate->click();
        paint(form.TreeView1);
        update.add(seconds(timer));
        stallMs = std::max(stallMs, stalls.longestMs());
    }
    const double heap = heapMegabytes(form.TreeView1);
    // The load alone: read every row and build the nodes, no expansion, no paint.
    Samples load;
    for (int r = 0; r < runs; ++r) {
        timer.restart();
        DMDB->UpdateTree(&form, form.TreeView1);
        load.add(seconds(timer));
    }
    if (!floorCommand.isEmpty())
        std::printf("floor_s=%.6f floor_spread=%.2f ratio=%.2f ", floor.best(), floor.spread(),
                    update.best() / floor.best());
    std::printf("rows=%d first_show_s=%.3f update_s=%.3f update_spread=%.2f load_s=%.3f heap_mb=%.0f "
                "max_stall_ms=%.0f first_feedback_s=%.3f\n",
                rows, firstShow, update.best(), update.spread(), load.best(), heap, stallMs, firstFeedback);

    // The commands on the fully expanded tree, through the window, statements included; each
    // round leaves the tree as it found it.
    form.bUpdate->click();
    paint(form.TreeView1);
    TTreeNode *first = items->GetNodeFromIndex(0);
    Samples insert, selectedAfterInsert, edit, deleteLeaf, collapse, expand;
    for (int r = 0; r < repeats; ++r) {
        first->setSelected(true);
        insert.add(commandMs(form, form.bInsert, QStringLiteral("bench insert")));
        selectedAfterInsert.add(commandMs(form, form.bSelected));
        first->GetLastChild()->setSelected(true);
        edit.add(commandMs(form, form.bEdit, QStringLiteral("bench edit")));
        deleteLeaf.add(commandMs(form, form.bDelete));
    }
    if (items->Count() != rows)
        fail(QStringLiteral("the commands left %1 nodes, not %2").arg(items->Count()).arg(rows));
    first->setSelected(true);
    form.TreeView1->SetFocus();
    paint(form.TreeView1);
    int expandRows = 0;
    for (int r = 0; r < repeats; ++r) {
        collapse.add(keyMs(form, Qt::Key_Left));
        const int collapsedRows = items->VisibleCount();
        expand.add(keyMs(form, Qt::Key_Right));
        expandRows = items->VisibleCount() - collapsedRows;
    }
    std::printf("insert_ms=%.1f edit_ms=%.1f delete_leaf_ms=%.1f selected_after_insert_ms=%.1f expand_ms=%.1f "
                "collapse_ms=%.1f expand_rows=%d peak_mb=%.0f\n",
                insert.best(), edit.best(), deleteLeaf.best(), selectedAfterInsert.best(), expand.best(),
                collapse.best(), expandRows, peakMegabytes());
    form.close();
    return 0;
}
