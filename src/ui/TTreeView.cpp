#include "ui/TTreeView.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

constexpr int labelPadding = 16; // the style's margins around a label, and some room
// Rows measured for the width of all rows; the others show a tool tip when cut off.
constexpr int rowsMeasured = 2000;

// Draws a row as its lines and box, then the label in the view's style to their right.
class TTreeItemDelegate : public QStyledItemDelegate {
public:
    explicit TTreeItemDelegate(TTreeView *view) : QStyledItemDelegate(view), m_view(view) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const TTreeNode *node = m_view->Items()->nodeAt(index);
        if (!node)
            return;
        const int offset = m_view->labelOffset(node);
        m_view->drawBranches(
            painter, QRect(option.rect.left(), option.rect.top(), offset, option.rect.height()), node);
        QStyleOptionViewItem label(option);
        label.rect.setLeft(option.rect.left() + offset);
        // The selection covers the label only, not the whole row.
        label.rect.setWidth(QStyledItemDelegate::sizeHint(label, index).width());
        QStyledItemDelegate::paint(painter, label, index);
    }

    // Every row has the size asked of the first: wide enough for the widest label measured.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (const TTreeNode *node = m_view->Items()->nodeAt(index))
            size.setWidth(std::max(m_view->rowWidth(), m_view->labelOffset(node) + size.width()));
        return size;
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override
    {
        QStyleOptionViewItem shifted(option);
        if (const TTreeNode *node = m_view->Items()->nodeAt(index))
            shifted.rect.setLeft(option.rect.left() + m_view->labelOffset(node));
        QStyledItemDelegate::updateEditorGeometry(editor, shifted, index);
    }

private:
    TTreeView *m_view;
};

} // namespace

QString TTreeView::plainToolTip(const QString &text)
{
    // A tool tip that looks like markup is rendered as HTML; a name is shown as the text it is.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

TTreeView::TTreeView(QWidget *parent) : QListView(parent), m_items(new TTreeNodes(this))
{
    setModel(m_items);
    setItemDelegate(new TTreeItemDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusedLook(false);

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
    m_rowWidth = 0;
    fitWidth(0, m_items->rowCount() - 1);
    executeDelayedItemsLayout();
    showSelection(selected);
    verticalScrollBar()->setValue(m_savedScroll);
    m_restoring = false;
}

void TTreeView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    fitWidth(start, end);
    QListView::rowsInserted(parent, start, end);
}

int TTreeView::rowExtent(const TTreeNode *node, const QFontMetrics &metrics) const
{
    return labelOffset(node) + metrics.horizontalAdvance(node->Text()) + labelPadding;
}

void TTreeView::fitWidth(int first, int last)
{
    const QFontMetrics metrics(font());
    last = std::min(last, first + rowsMeasured - 1);
    for (int row = first; row <= last; ++row) {
        const TTreeNode *node = m_items->m_visible[size_t(row)];
        m_rowWidth = std::max(m_rowWidth, rowExtent(node, metrics));
    }
}

void TTreeView::showSelection(TTreeNode *node)
{
    const QModelIndex index = m_items->indexOf(node);
    if (!index.isValid()) {
        selectionModel()->clear();
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void TTreeView::moveTo(const TTreeNode *node)
{
    const QModelIndex index = m_items->indexOf(node);
    if (!index.isValid())
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void TTreeView::drawBranches(QPainter *painter, const QRect &rect, const TTreeNode *node) const
{
    const int indent = m_indentation;
    const int cy = rect.center().y();
    const auto hasNextSibling = [](const TTreeNode *n) { return n->m_index + 1 < n->m_parent->Count(); };
    // The node's own column ends where its label starts; ancestors' columns lie further left.
    const auto columnCentre = [&](int levelsUp) {
        return rect.right() + 1 - (levelsUp + 1) * indent + indent / 2;
    };

    painter->save();
    QColor lineColour = palette().color(QPalette::Text);
    lineColour.setAlpha(110);
    painter->setPen(QPen(lineColour, 1, Qt::DotLine));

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
        if (!node->Expanded())
            painter->drawLine(cx, cy - half + 2, cx, cy + half - 2);
    }
    painter->restore();
}

void TTreeView::mousePressEvent(QMouseEvent *event)
{
    // A right click does not select.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    // A click on the +/- box expands or collapses without selecting.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (TTreeNode *node = m_items->nodeAt(index);
        node && node->HasChildren() && event->button() == Qt::LeftButton) {
        const int boxLeft = visualRect(index).left() + node->Level() * m_indentation;
        const int x = event->position().toPoint().x();
        if (x >= boxLeft && x < boxLeft + m_indentation) {
            node->setExpanded(!node->Expanded());
            event->accept();
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void TTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (TTreeNode *node = m_items->nodeAt(indexAt(event->position().toPoint()));
        node && node->HasChildren() && event->button() == Qt::LeftButton)
        node->setExpanded(!node->Expanded());
    QListView::mouseDoubleClickEvent(event);
}

void TTreeView::keyPressEvent(QKeyEvent *event)
{
    TTreeNode *node = m_items->nodeAt(currentIndex());
    if (!node || state() == QAbstractItemView::EditingState) {
        QListView::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
        if (node->HasChildren() && !node->Expanded())
            node->setExpanded(true);
        else if (node->HasChildren())
            moveTo(node->m_children.front());
        break;
    case Qt::Key_Left:
        if (node->Expanded())
            node->setExpanded(false);
        else if (node->Parent())
            moveTo(node->Parent());
        break;
    case Qt::Key_Plus:
        node->setExpanded(true);
        break;
    case Qt::Key_Minus:
        node->setExpanded(false);
        break;
    default:
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TTreeView::viewportEvent(QEvent *event)
{
    // Tool tips show the whole label of a node that the view cuts off.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const TTreeNode *node = m_items->nodeAt(index);
        const QRect row = visualRect(index);
        if (node && row.left() + rowExtent(node, fontMetrics()) > viewport()->width()) {
            QToolTip::showText(help->globalPos(), plainToolTip(node->Text()), viewport(), row);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListView::viewportEvent(event);
}

void TTreeView::focusInEvent(QFocusEvent *event)
{
    setFocusedLook(true);
    QListView::focusInEvent(event);
}

void TTreeView::focusOutEvent(QFocusEvent *event)
{
    setFocusedLook(false);
    QListView::focusOutEvent(event);
}

void TTreeView::setFocusedLook(bool focused)
{
    // The style sheet hides the selection while the view does not have the focus.
    setProperty("hasFocus", focused);
    style()->unpolish(this);
    style()->polish(this);
    viewport()->update();
}
