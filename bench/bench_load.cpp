// Times the window's load of whatever `nodebank`.`tree` holds, offscreen, and prints figures:
//   first show: log in twice, load every row, expand every node, paint once
//   update:     the Update command on the loaded tree (free, reload, expand), paint once
//   load:       the reload alone, without expanding
//   heap:       what the heap holds after the Update, freed memory returned
//   commands:   on the fully expanded tree, through the window, from the dialog's answer to
//               the painted window: Insert under the first node, Selected right after, Edit and
//               Delete of the new leaf, collapsing and expanding the first node with the keys
// With --delete-subtree, also selects the top-level node with key 1 and times Delete on it.
// With --chain-delete, times deleting a chain and a flat subtree of the same size instead.
#include "MainUnit.h"
#include "uDMDB.h"
#include "ui/TStyleManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Lets the view finish any layout it put off, then paints it once.
void paint(TMainForm &form)
{
    QCoreApplication::processEvents();
    form.TreeView1->viewport()->repaint();
}

// What the heap holds once freed memory went back to the system: the tree itself.
double heapMegabytes()
{
    malloc_trim(0);
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double seconds(QElapsedTimer &timer)
{
    const double s = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    return s;
}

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
    paint(form);
    const qint64 ns = answerer ? answerer->answered.nsecsElapsed() : timer.nsecsElapsed();
    return double(ns) / 1e6;
}

double keyMs(TMainForm &form, Qt::Key key)
{
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(form.TreeView1, key);
    paint(form);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Deletes the subtree of the node with this key through the window; returns seconds.
double deleteSubtree(TMainForm &form, qint64 key)
{
    TTreeNode *node = DMDB->FindParentNode(key, form.TreeView1);
    if (!node) {
        std::fprintf(stderr, "no node with key %lld\n", static_cast<long long>(key));
        std::exit(1);
    }
    node->setSelected(true);
    QElapsedTimer timer;
    timer.start();
    form.bDelete->click();
    paint(form);
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"));

    TMainForm form;
    MainForm = &form;
    QElapsedTimer timer;
    timer.start();
    form.show();
    paint(form);
    const double firstShow = seconds(timer);
    const int rows = form.TreeView1->Items()->Count();
    if (rows == 0) {
        std::fprintf(stderr,
                     "the tree is empty: fill nodebank.tree first (and check the connection settings)\n");
        return 1;
    }

    if (args.contains(QStringLiteral("--chain-delete"))) {
        // The table holds a chain (keys 1..N, each under the one before) and a flat subtree of
        // the same size (key N+1 with N-1 children).
        const double chain = deleteSubtree(form, 1);
        const double flat = deleteSubtree(form, (rows / 2) + 1);
        std::printf("chain_delete_s=%.3f flat_delete_s=%.3f chain_delete_ratio=%.2f\n", chain, flat, chain / flat);
        form.close();
        return 0;
    }

    form.bUpdate->click();
    paint(form);
    const double update = seconds(timer);
    const double heap = heapMegabytes();
    timer.restart();
    // The load alone: read every row and build the nodes, no expansion, no paint.
    DMDB->UpdateTree(&form, form.TreeView1);
    const double load = seconds(timer);
    std::printf("rows=%d first_show_s=%.3f update_s=%.3f load_s=%.3f peak_mb=%.0f heap_mb=%.0f\n", rows, firstShow,
                update, load, peakMegabytes(), heap);

    // The commands on the fully expanded tree, through the window, statements included.
    form.bUpdate->click();
    paint(form);
    TTreeNodes *items = form.TreeView1->Items();
    TTreeNode *first = items->GetNodeFromIndex(0);
    first->setSelected(true);
    const double insert = commandMs(form, form.bInsert, QStringLiteral("bench insert"));
    const double selectedAfterInsert = commandMs(form, form.bSelected);
    first->GetLastChild()->setSelected(true);
    const double edit = commandMs(form, form.bEdit, QStringLiteral("bench edit"));
    const double deleteLeaf = commandMs(form, form.bDelete);
    first->setSelected(true);
    form.TreeView1->SetFocus();
    paint(form);
    const double collapse = keyMs(form, Qt::Key_Left);
    const int collapsedRows = items->VisibleCount();
    const double expand = keyMs(form, Qt::Key_Right);
    std::printf("insert_ms=%.1f edit_ms=%.1f delete_leaf_ms=%.1f selected_after_insert_ms=%.1f expand_ms=%.1f "
                "collapse_ms=%.1f expand_rows=%d\n",
                insert, edit, deleteLeaf, selectedAfterInsert, expand, collapse,
                items->VisibleCount() - collapsedRows);

    if (args.contains(QStringLiteral("--delete-subtree"))) {
        const int before = items->Count();
        const double deleted = deleteSubtree(form, 1);
        std::printf("deleted_nodes=%d of=%d delete_s=%.3f\n", before - items->Count(), before, deleted);
    }
    form.close();
    return 0;
}
