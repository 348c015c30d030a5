// Times the window's load of whatever `nodebank`.`tree` holds, offscreen, and prints figures:
//   first show: log in twice, load every row, expand every node, paint once
//   update:     the Update command on the loaded tree (free, reload, expand), paint once
//   load:       the reload alone, without expanding
//   heap:       what the heap holds after the Update, freed memory returned
// With --delete-subtree, also selects the top-level node with key 1 and times Delete on it.
#include "MainUnit.h"
#include "uDMDB.h"
#include "ui/TStyleManager.h"

#include <QApplication>
#include <QElapsedTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>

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

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bool deleteSubtree = application.arguments().contains(QStringLiteral("--delete-subtree"));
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

    if (deleteSubtree) {
        TTreeNode *node = DMDB->FindParentNode(1, form.TreeView1);
        if (!node) {
            std::fprintf(stderr, "no node with key 1\n");
            return 1;
        }
        node->setSelected(true);
        const int before = form.TreeView1->Items()->Count();
        timer.restart();
        form.bDelete->click();
        paint(form);
        const double deleted = seconds(timer);
        std::printf("deleted_nodes=%d of=%d delete_s=%.3f\n", before - form.TreeView1->Items()->Count(),
                    before, deleted);
    }
    form.close();
    return 0;
}
