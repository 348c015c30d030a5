#include "ui/TTreeViewAccessible.h"

#include "ui/TTreeView.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>

namespace {

class RowInterface : public QAccessibleInterface {
public:
    RowInterface(TTreeView *view, int row) : m_view(view), m_row(row) {}

    TTreeNode *node() const
    {
        if (!m_view || m_row >= m_view->Items()->VisibleCount())
            return nullptr;
        return m_view->Items()->VisibleNode(m_row);
    }
    int row() const { return m_row; }

    bool isValid() const override { return node() != nullptr; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        const TTreeNode *n = node();
        return n && t == QAccessible::Name ? TTreeView::shownText(n) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const TTreeNode *n = node();
        if (!n)
            return {};
        const QRect r = m_view->rowRect(n);
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        if (const TTreeNode *n = node(); n && n == m_view->Selected()) {
            s.selected = true;
            s.focused = m_view->hasFocus();
        }
        if (const TTreeNode *n = node(); n && n->HasChildren()) {
            s.expandable = true;
            s.expanded = n->Expanded();
            s.collapsed = !n->Expanded();
        }
        return s;
    }

private:
    QPointer<TTreeView> m_view;
    int m_row;
};

class ViewInterface : public QAccessibleWidget {
public:
    explicit ViewInterface(TTreeView *view) : QAccessibleWidget(view, QAccessible::Tree) {}
    ~ViewInterface() override
    {
        for (const auto &[row, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
    }

    TTreeView *view() const { return static_cast<TTreeView *>(widget()); }

    int childCount() const override { return view()->Items()->VisibleCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (const auto it = m_rows.find(index); it != m_rows.end())
            return QAccessible::accessibleInterface(it->second);
        auto *row = new RowInterface(view(), index);
        m_rows[index] = QAccessible::registerAccessibleInterface(row);
        return row;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *row = dynamic_cast<const RowInterface *>(child);
        return row ? row->row() : -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        const int row = view()->Items()->RowOf(view()->Selected());
        return row < 0 ? nullptr : child(row);
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint pos = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = view()->Items()->RowOf(view()->nodeAt(pos));
        return row < 0 ? nullptr : child(row);
    }

private:
    mutable std::map<int, QAccessible::Id> m_rows;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TTreeView") && object && object->isWidgetType())
        return new ViewInterface(static_cast<TTreeView *>(object));
    return nullptr;
}

} // namespace

namespace TTreeViewAccessible {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void notifyFocus(TTreeView *view, int row)
{
    if (row < 0 || !QAccessible::isActive())
        return;
    QAccessibleEvent event(view, QAccessible::Focus);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

} // namespace TTreeViewAccessible
