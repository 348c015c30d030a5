#include "ui/TTreeView.h"

#include "ui/TLongWork.h"

#include "core/EscapedUtf8.h"
#include "ui/TTreeViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolTip>

namespace {

constexpr int labelPadding = 3; // room left and right of a label's text
constexpr int rowPadding = 2;   // room above and below it

} // namespace

QString TTreeView::shownText(const TTreeNode *node)
{
    return EscapedUtf8::readable(node->Text());
}

QString TTreeView::labelText(const TTreeNode *node)
{
    constexpr qsizetype labelBytes = 4096;
    bool cut = false;
    QString text = EscapedUtf8::readable(node->TextStart(labelBytes, &cut));
    if (cut)
        text += u'…';
    return text;
}

QString TTreeView::plainToolTip(const QString &text)
{
    // A tool tip that looks like markup is rendered as HTML; a name is shown as the text it is.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

TTreeView::TTreeView(QWidget *parent) : QAbstractScrollArea(parent), m_items(new TTreeNodes(this, this))
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setMouseTracking(true); // the row under the mouse shows the hover look
    TTreeViewAccessible::install();
}

TTreeView::~TTreeView()
{
    // The nodes go before the view's widgets: the editor must not outlive its node.
    closeEditor(false);
}

int TTreeView::rowHeight() const
{
    return std::max(fontMetrics().height() + 2 * rowPadding, m_indentation);
}

void TTreeView::idle()
{
    TLongWork::PollCurrent();
}

int TTreeView::pageRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

int TTreeView::rowsInSight() const
{
    // A horizontal bar that became needed shows only once control returns: its room is
    // taken from the rows now, or the row scrolled to would end up under it.
    int height = viewport()->height();
    if (const QScrollBar *h = horizontalScrollBar();
        h->maximum() > 0 && !h->isVisibleTo(this) && horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
        height -= h->sizeHint().height();
    return std::max(1, height / rowHeight());
}

QRect TTreeView::rowRect(const TTreeNode *node) const
{
    const int row = m_items->RowOf(node);
    if (row < 0)
        return {};
    const int width = std::max(viewport()->width(), m_rowWidth);
    return QRect(-horizontalScrollBar()->value(), (row - verticalScrollBar()->value()) * rowHeight(), width,
                 rowHeight());
}

QRect TTreeView::itemRect(const TTreeNode *node) const
{
    QRect rect = rowRect(node);
    if (rect.isEmpty())
        return rect;
    const int offset = labelOffset(node);
    rect.setLeft(rect.left() + offset);
    // A row not painted yet may reach past the widest row measured.
    rect.setWidth(std::max(rect.width(), rowExtent(node, fontMetrics()) - offset));
    return rect;
}

int TTreeView::rowAt(const QPoint &pos) const
{
    if (pos.y() < 0)
        return -1;
    const int row = verticalScrollBar()->value() + pos.y() / rowHeight();
    return row < m_items->VisibleCount() && m_items->VisibleNode(row) ? row : -1;
}

TTreeNode *TTreeView::nodeAt(const QPoint &pos) const
{
    const int row = rowAt(pos);
    return row < 0 ? nullptr : m_items->VisibleNode(row);
}

int TTreeView::rowUnderMouse() const
{
    return viewport()->underMouse() ? rowAt(viewport()->mapFromGlobal(QCursor::pos())) : -1;
}

int TTreeView::rowExtent(const TTreeNode *node, const QFontMetrics &metrics) const
{
    return labelOffset(node) + metrics.horizontalAdvance(labelText(node)) + 2 * labelPadding;
}

void TTreeView::updateScrollBars()
{
    // Sideways first: whether that bar is needed tells how many rows fit.
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_rowWidth - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(m_indentation);
    const int rows = m_items->VisibleCount();
    const int page = rowsInSight();
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, std::max(0, rows - page));
    v->setPageStep(page);
    v->setSingleStep(1);
}

void TTreeView::scrollTo(const TTreeNode *node)
{
    const int row = m_items->RowOf(node);
    if (row < 0)
        return;
    // Sideways first: a horizontal bar that comes or goes changes how many rows fit. The
    // range must reach the row now, not once a paint has measured it and the bars caught up.
    const int end = rowExtent(node, fontMetrics());
    m_rowWidth = std::max(m_rowWidth, end);
    updateScrollBars();
    // Its +/- box and label, the start first should they not fit: a deep row's highlight
    // would otherwise lie right of the viewport, and the view look empty.
    const int start = node->Level() * m_indentation;
    QScrollBar *h = horizontalScrollBar();
    if (start < h->value())
        h->setValue(start);
    else if (end > h->value() + viewport()->width())
        h->setValue(std::min(start, end - viewport()->width()));
    QScrollBar *v = verticalScrollBar();
    const int page = rowsInSight();
    if (row < v->value())
        v->setValue(row);
    else if (row >= v->value() + page)
        v->setValue(row - page + 1);
}

void TTreeView::paintEvent(QPaintEvent *event)
{
    if (m_items->Updating())
        return; // the batch's end repaints
    QPainter painter(viewport());
    const QFontMetrics metrics(font());
    const int height = rowHeight();
    const int first = verticalScrollBar()->value() + event->rect().top() / height;
    const int last = std::min(m_items->VisibleCount() - 1, verticalScrollBar()->value() + event->rect().bottom() / height);
    const int left = -horizontalScrollBar()->value();
    const TTreeNode *selected = hasFocus() || isEditing() ? Selected() : nullptr;
    const int widthBefore = m_rowWidth;
    if (std::exchange(m_measureRows, false)) {
        // Rows went or changed: the width is that of the rows in sight again, so that the
        // range can shrink, at the cost of a page of rows and not of every row.
        m_rowWidth = 0;
        const int top = verticalScrollBar()->value();
        const int bottom = std::min(m_items->VisibleCount() - 1, top + pageRows());
        for (int row = top; row <= bottom; ++row) {
            if (const TTreeNode *node = m_items->VisibleNode(row))
                m_rowWidth = std::max(m_rowWidth, rowExtent(node, metrics));
        }
    }
    for (int row = first; row <= last; ++row) {
        const TTreeNode *node = m_items->VisibleNode(row);
        if (!node)
            continue;
        const int top = (row - verticalScrollBar()->value()) * height;
        const int offset = labelOffset(node);
        const QString text = labelText(node);
        const int textWidth = metrics.horizontalAdvance(text);
        const QRect label(left + offset, top, textWidth + 2 * labelPadding, height);
        if (row == m_hoverRow && node != selected) {
            // The hover look comes from the style, as in item views: ::item:hover in a sheet.
            // It goes under the branches, which are drawn after it, as item views draw them.
            QStyleOptionViewItem option;
            option.initFrom(this);
            option.widget = this;
            option.state |= QStyle::State_MouseOver;
            option.state &= ~QStyle::State_HasFocus;
            option.rect = QRect(left, top, std::max(viewport()->width(), m_rowWidth), height);
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            option.rect = label;
            style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, &painter, this);
        }
        drawBranches(&painter, QRect(left, top, offset, height), node);
        if (node == selected) {
            painter.fillRect(label, palette().brush(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        } else {
            painter.setPen(palette().color(QPalette::Text));
        }
        painter.drawText(label.adjusted(labelPadding, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        m_rowWidth = std::max(m_rowWidth, offset + label.width());
    }
    if (m_rowWidth != widthBefore)
        QTimer::singleShot(0, this, &TTreeView::updateScrollBars);
}

void TTreeView::drawBranches(QPainter *painter, const QRect &rect, const TTreeNode *node) const
{
    const int indent = m_indentation;
    const int cy = rect.center().y();
    const auto hasNextSibling = [](const TTreeNode *n) { return n->m_next != nullptr; };
    // The node's own column ends where its label starts; ancestors' columns lie further left.
    const auto columnCentre = [&](int levelsUp) { return rect.right() + 1 - (levelsUp + 1) * indent + indent / 2; };

    painter->save();
    QColor lineColour = palette().color(QPalette::Text);
    lineColour.setAlpha(110);
    painter->setPen(QPen(lineColour, 1, Qt::DotLine));

    const int cx = columnCentre(0);
    const bool firstOfAll = node->m_parent == m_items->root() && !node->m_prev;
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

void TTreeView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    placeEditor();
}

void TTreeView::scrollContentsBy(int, int)
{
    // The vertical bar counts rows, not pixels: paint again rather than move pixels.
    placeEditor();
    m_hoverRow = rowUnderMouse();
    viewport()->update();
}

void TTreeView::rowsInserted(int row, int count)
{
    m_hoverRow = rowUnderMouse();
    placeEditor();
    updateScrollBars();
    viewport()->update();
    TTreeViewAccessible::rowsInserted(this, row, count);
}

void TTreeView::rowsRemoved(int row, int count)
{
    m_clickEdits = nullptr; // the node may be gone
    m_hoverRow = rowUnderMouse();
    m_measureRows = true;
    closeEditor(false);
    updateScrollBars();
    viewport()->update();
    TTreeViewAccessible::rowsRemoved(this, row, count);
}

void TTreeView::rowsReset()
{
    m_clickEdits = nullptr;
    m_hoverRow = rowUnderMouse();
    m_measureRows = true;
    closeEditor(false);
    updateScrollBars();
    viewport()->update();
    TTreeViewAccessible::rowsReset(this);
}

void TTreeView::nodesReleasing()
{
    // Inside a batch the nodes go without a word about their rows: let go of every node held.
    m_clickEdits = nullptr;
    m_hoverRow = -1;
    closeEditor(false);
}

void TTreeView::nodeChanged(TTreeNode *node)
{
    m_measureRows = true; // its label may have become narrower
    const QRect rect = rowRect(node);
    if (rect.intersects(viewport()->rect()))
        viewport()->update(rect);
    TTreeViewAccessible::nodeChanged(this, node);
}

void TTreeView::selectionChanged()
{
    if (TTreeNode *node = Selected())
        scrollTo(node);
    viewport()->update();
    TTreeViewAccessible::selectionChanged(this);
}

void TTreeView::nodesDeleted()
{
    // A deleted node is back in the pool, linked to nothing.
    TTreeViewAccessible::nodesDeleted(this, [](const TTreeNode *node) { return node->m_parent == nullptr; });
}

void TTreeView::nodesCleared()
{
    TTreeViewAccessible::nodesCleared(this);
}

void TTreeView::moveTo(TTreeNode *node)
{
    if (node)
        node->setSelected(true);
}

void TTreeView::moveToRow(int row)
{
    const int count = m_items->VisibleCount();
    if (count == 0)
        return;
    moveTo(m_items->VisibleNode(std::clamp(row, 0, count - 1)));
}

void TTreeView::mousePressEvent(QMouseEvent *event)
{
    m_clickEdits = nullptr;
    // A right click does not select.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint pos = event->position().toPoint();
    TTreeNode *node = nodeAt(pos);
    if (!node)
        return;
    // A click on the +/- box expands or collapses without selecting.
    const int boxLeft = -horizontalScrollBar()->value() + node->Level() * m_indentation;
    if (node->HasChildren() && pos.x() >= boxLeft && pos.x() < boxLeft + m_indentation) {
        node->setExpanded(!node->Expanded());
        event->accept();
        return;
    }
    const bool wasSelected = node == Selected() && hasFocus();
    setFocus(Qt::MouseFocusReason);
    node->setSelected(true);
    if (wasSelected)
        m_clickEdits = node;
    event->accept();
}

void TTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    TTreeNode *node = nodeAt(event->position().toPoint());
    if (node && node == m_clickEdits) {
        // Wait out a double click, which expands instead.
        QTimer::singleShot(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this, [this, node] {
            // Work started meanwhile (a command from the keyboard or a screen reader) owns the
            // tree: the click is forgotten rather than open an editor on a node it may delete.
            if (m_clickEdits == node && Selected() == node && !TLongWork::Running())
                editNode(node);
            m_clickEdits = nullptr;
        });
    }
    event->accept();
}

void TTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_clickEdits = nullptr;
    if (TTreeNode *node = nodeAt(event->position().toPoint());
        node && node->HasChildren() && event->button() == Qt::LeftButton)
        node->setExpanded(!node->Expanded());
    event->accept();
}

void TTreeView::keyPressEvent(QKeyEvent *event)
{
    if (isEditing()) {
        // A key the editor had no use for (Up, Down, F2): it belongs to the edit, not to the
        // rows under it.
        event->accept();
        return;
    }
    TTreeNode *node = Selected();
    const int row = m_items->RowOf(node);
    switch (event->key()) {
    case Qt::Key_Up:
        moveToRow(row < 0 ? 0 : row - 1);
        break;
    case Qt::Key_Down:
        moveToRow(row + 1);
        break;
    case Qt::Key_PageUp:
        moveToRow(row - pageRows());
        break;
    case Qt::Key_PageDown:
        moveToRow(row < 0 ? 0 : row + pageRows());
        break;
    case Qt::Key_Home:
        moveToRow(0);
        break;
    case Qt::Key_End:
        moveToRow(m_items->VisibleCount() - 1);
        break;
    case Qt::Key_Right:
        if (node && node->HasChildren() && !node->Expanded())
            node->setExpanded(true);
        else if (node && node->HasChildren())
            moveTo(node->GetFirstChild());
        break;
    case Qt::Key_Left:
        if (node && node->Expanded())
            node->setExpanded(false);
        else if (node && node->Parent())
            moveTo(node->Parent());
        break;
    case Qt::Key_Plus:
        if (node)
            node->setExpanded(true);
        break;
    case Qt::Key_Minus:
        if (node)
            node->setExpanded(false);
        break;
    case Qt::Key_Asterisk:
        if (node)
            m_items->expandSubtree(node);
        break;
    case Qt::Key_F2:
        if (node)
            editNode(node);
        break;
    default:
        if (const QString text = event->text(); !text.isEmpty() && text.at(0).isPrint() &&
                                                !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            keyboardSearch(text);
            break;
        }
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TTreeView::keyboardSearch(const QString &text)
{
    const int count = m_items->VisibleCount();
    if (count == 0)
        return;
    const int current = m_items->RowOf(Selected());
    // A pause starts a new search, from the row after the current one; more letters within
    // the interval look from the current row on; one letter typed again moves to its next match.
    bool skipCurrent = false;
    if (!m_typedAt.isValid() || m_typedAt.elapsed() > QApplication::keyboardInputInterval()) {
        m_typed = text;
        skipCurrent = current >= 0;
    } else {
        m_typed += text;
    }
    m_typedAt.start();
    const bool sameKey = m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size();
    if (sameKey)
        skipCurrent = true;
    const QString wanted = sameKey ? QString(m_typed.front()) : m_typed;
    const int start = current < 0 ? 0 : current + (skipCurrent ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        const int row = (start + i) % count;
        const TTreeNode *node = m_items->VisibleNode(row);
        if (node && shownText(node).startsWith(wanted, Qt::CaseInsensitive)) {
            moveToRow(row);
            return;
        }
    }
}

void TTreeView::updateRow(int row)
{
    if (row < 0)
        return;
    const int height = rowHeight();
    viewport()->update(QRect(0, (row - verticalScrollBar()->value()) * height, viewport()->width(), height));
}

void TTreeView::setHoverRow(int row)
{
    if (row == m_hoverRow)
        return;
    updateRow(std::exchange(m_hoverRow, row));
    updateRow(row);
}

void TTreeView::editNode(TTreeNode *node)
{
    closeEditor(true);
    scrollTo(node);
    // A row that cannot be brought into sight (a viewport too small, a scroll range not yet
    // set) gets no editor: placeEditor would close it at once.
    if (!rowRect(node).intersects(viewport()->rect()))
        return;
    m_editNode = node;
    m_editor = new QLineEdit(viewport());
    m_editor->setObjectName(QStringLiteral("TreeViewEditor"));
    m_editor->setFrame(false);
    m_editor->setText(node->Text());
    m_editor->selectAll();
    placeEditor();
    m_editor->installEventFilter(this);
    connect(m_editor, &QLineEdit::returnPressed, this, [this] { closeEditor(true); });
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void TTreeView::closeEditor(bool commit)
{
    if (!m_editor)
        return;
    // Taken first: closing moves the focus, which would come back here.
    QLineEdit *editor = std::exchange(m_editor, nullptr);
    TTreeNode *node = std::exchange(m_editNode, nullptr);
    editor->removeEventFilter(this);
    if (commit && node)
        node->setText(editor->text()); // the screen only; the table is not written
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    // Gone from the rows' widget at once, deleted when control returns; and kept a child of
    // the view, so that it goes with the view should the event loop not run again.
    editor->setParent(this);
    editor->setObjectName(QString());
    editor->deleteLater();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

void TTreeView::placeEditor()
{
    if (!m_editor)
        return;
    const QRect row = rowRect(m_editNode);
    if (row.isEmpty() || !row.intersects(viewport()->rect())) {
        closeEditor(false);
        return;
    }
    const int left = row.left() + labelOffset(m_editNode);
    m_editor->setGeometry(left, row.top(), viewport()->width() - left, row.height());
}

bool TTreeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor) {
        const int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent *>(event)->key() : 0;
        if (key == Qt::Key_Escape) {
            closeEditor(false);
            return true;
        }
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // The editor stands for the view in the tab order: Tab goes on from the view, which
            // the editor, made later, would otherwise follow at the end of the window's chain.
            closeEditor(true);
            focusNextPrevChild(key == Qt::Key_Tab);
            return true;
        }
        if (event->type() == QEvent::FocusOut) {
            closeEditor(true);
            return false;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool TTreeView::viewportEvent(QEvent *event)
{
    // Tool tips show the whole label of a node that the view cuts off.
    if (event->type() == QEvent::MouseMove) {
        setHoverRow(rowAt(static_cast<QMouseEvent *>(event)->position().toPoint()));
    } else if (event->type() == QEvent::Leave) {
        setHoverRow(-1);
    }
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const TTreeNode *node = nodeAt(help->pos());
        const QRect row = node ? rowRect(node) : QRect();
        if (node && row.left() + rowExtent(node, fontMetrics()) > viewport()->width()) {
            QToolTip::showText(help->globalPos(), plainToolTip(shownText(node)), viewport(), row);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TTreeView::focusInEvent(QFocusEvent *event)
{
    // The selection shows with the focus: a repaint, never a new polish or layout.
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    TTreeViewAccessible::focusIn(this);
}

void TTreeView::focusOutEvent(QFocusEvent *event)
{
    // A click waiting out the double-click interval no longer edits: whatever took the focus
    // (a dialog, another control) comes first.
    m_clickEdits = nullptr;
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TTreeView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_rowWidth = 0;
        m_measureRows = true;
        updateScrollBars();
    }
}
