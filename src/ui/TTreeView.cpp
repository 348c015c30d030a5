#include "ui/TTreeView.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

TTreeView::TTreeView(QWidget *parent) : QTreeView(parent), m_items(new TTreeNodes(this))
{
    setModel(m_items);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setIndentation(19);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(false);
    setSortingEnabled(false);
    setAllColumnsShowFocus(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setFocusedLook(false);

    // Keep each node's flags in step with what the user does in the view.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (TTreeNode *node = m_items->nodeAt(index); node && !m_restoring)
            node->m_expanded = true;
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (TTreeNode *node = m_items->nodeAt(index); node && !m_restoring)
            node->m_expanded = false;
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_restoring || m_items->Updating())
            return;
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        m_items->m_selected = selected.isEmpty() ? nullptr : m_items->nodeAt(selected.first());
    });
}

void TTreeView::beginRestore()
{
    m_restoring = true;
    m_savedScroll = verticalScrollBar()->value();
}

void TTreeView::endRestore(TTreeNode *selected)
{
    applyExpandedFlags();
    executeDelayedItemsLayout();
    showSelection(selected);
    verticalScrollBar()->setValue(m_savedScroll);
    m_restoring = false;
}

void TTreeView::applyExpandedFlags()
{
    // One pass over the nodes; when every node with children is expanded, the view expands
    // them all in a single layout instead of one expand() per node.
    std::vector<TTreeNode *> expandedNodes;
    bool all = true;
    std::vector<TTreeNode *> stack;
    stack.assign(m_items->root()->m_children.begin(), m_items->root()->m_children.end());
    while (!stack.empty()) {
        TTreeNode *node = stack.back();
        stack.pop_back();
        if (!node->HasChildren())
            continue;
        if (node->m_expanded)
            expandedNodes.push_back(node);
        else
            all = false;
        stack.insert(stack.end(), node->m_children.begin(), node->m_children.end());
    }
    if (expandedNodes.empty())
        return;
    if (all) {
        expandAll();
        return;
    }
    for (TTreeNode *node : expandedNodes)
        expand(m_items->indexOf(node));
}

void TTreeView::showExpanded(TTreeNode *node)
{
    setExpanded(m_items->indexOf(node), node->m_expanded);
}

void TTreeView::showSelection(TTreeNode *node)
{
    if (!node) {
        selectionModel()->clear();
        return;
    }
    const QModelIndex index = m_items->indexOf(node);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void TTreeView::mousePressEvent(QMouseEvent *event)
{
    // A right click does not select.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

bool TTreeView::viewportEvent(QEvent *event)
{
    // Tool tips show the whole label of a node that the view cuts off.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const QRect rect = visualRect(index);
        if (index.isValid() && rect.right() > viewport()->width()) {
            QToolTip::showText(help->globalPos(), m_items->nodeAt(index)->Text(), viewport(), rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void TTreeView::focusInEvent(QFocusEvent *event)
{
    setFocusedLook(true);
    QTreeView::focusInEvent(event);
}

void TTreeView::focusOutEvent(QFocusEvent *event)
{
    setFocusedLook(false);
    QTreeView::focusOutEvent(event);
}

void TTreeView::setFocusedLook(bool focused)
{
    // The style sheet hides the selection while the view does not have the focus.
    setProperty("hasFocus", focused);
    style()->unpolish(this);
    style()->polish(this);
    viewport()->update();
}

void TTreeView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    const TTreeNode *node = m_items->nodeAt(index);
    if (!node)
        return;
    const int indent = indentation();
    const int cy = rect.center().y();
    const auto hasNextSibling = [](const TTreeNode *n) { return n->m_index + 1 < n->m_parent->Count(); };
    // The node's own column ends where its label starts; ancestors' columns lie further left.
    const auto columnCentre = [&](int levelsUp) {
        return rect.right() + 1 - (levelsUp + 1) * indent + indent / 2;
    };

    painter->save();
    QColor lineColour = palette().color(QPalette::Text);
    lineColour.setAlpha(110);
    QPen pen(lineColour, 1, Qt::DotLine);
    painter->setPen(pen);

    const int cx = columnCentre(0);
    const bool firstOfAll = node->m_parent == m_items->root() && node->m_index == 0;
    painter->drawLine(cx, firstOfAll ? cy : rect.top(), cx, hasNextSibling(node) ? rect.bottom() : cy);
    painter->drawLine(cx, cy, cx + indent / 2, cy);
    int levelsUp = 1;
    for (const TTreeNode *a = node->Parent(); a; a = a->Parent(), ++levelsUp) {
        if (hasNextSibling(a)) {
            const int x = columnCentre(levelsUp);
            painter->drawLine(x, rect.top(), x, rect.bottom());
        }
    }

    if (node->HasChildren()) {
        const int half = 4;
        const QRect box(cx - half, cy - half, 2 * half, 2 * half);
        painter->setPen(QPen(lineColour, 1));
        painter->fillRect(box, palette().color(QPalette::Base));
        painter->drawRect(box);
        painter->setPen(QPen(palette().color(QPalette::Text), 1));
        painter->drawLine(cx - half + 2, cy, cx + half - 2, cy);
        if (!isExpanded(index))
            painter->drawLine(cx, cy - half + 2, cx, cy + half - 2);
    }
    painter->restore();
}
