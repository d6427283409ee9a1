/*
 * Lays out a column of rows and headings without a QLayout, and binary-searches the rows so that
 * showing and painting start near the part that matters. Adding an entry extends the total height;
 * a resize then gives every entry its geometry; and a resize, a show or a move of the parent shows
 * the rows in reach. Both searches need _rows in top-to-bottom order, which holds because entries
 * are placed in the order they were added. Keyboard moves and outside callers meet in focus_row,
 * which also moves the Tab stop.
 */
#include "ui/pages/nodes/NodeList.h"

#include "ui/pages/nodes/NodeItem.h"
#include "ui/widgets/ShadowedCard.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

namespace {

constexpr int MARGIN_SIDE = 16;
constexpr int MARGIN_TOP = 8;
constexpr int MARGIN_BOTTOM = 16;
constexpr int SPACING = 6;

} // namespace

NodeList::NodeList(const QColor &background, QWidget *parent)
    : QWidget(parent), _background(background), _height(MARGIN_TOP + MARGIN_BOTTOM)
{
    // Scrolling moves the widget that holds the list: rows coming into view are shown then.
    if (parent)
        parent->installEventFilter(this);
}

QList<QWidget *> NodeList::entries() const
{
    return QList<QWidget *>(_entries.begin(), _entries.end());
}

void NodeList::add_row(NodeItem *row)
{
    // An explicitly hidden child stays hidden when its parent is shown, so the row waits for
    // _show_rows_in_reach or focus_row.
    row->hide();
    // The first selected row wins; a later one does not replace it.
    if (!_current && row->is_selected())
        _current = row;
    _rows.push_back(row);
    _append(row);
}

void NodeList::set_tab_anchor(QWidget *anchor)
{
    _anchor = anchor;
    if (!_rows.empty())
        _make_current(_current ? _current : _rows.front());
}

void NodeList::_make_current(NodeItem *row)
{
    // The old row gives up its focus policy, or Tab would stop at both rows.
    if (_current && _current != row)
        _current->setFocusPolicy(Qt::NoFocus);
    _current = row;
    row->setFocusPolicy(Qt::TabFocus);
    if (_anchor)
        QWidget::setTabOrder(_anchor, row);
}

void NodeList::focus_row(NodeItem *row)
{
    _make_current(row);
    // A row comes into existence on screen only near the visible part (see above).
    row->show();
    // Only the nearest scroll area is scrolled. That moves the parent, and the event filter then
    // shows the neighbours of the row.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            area->ensureWidgetVisible(row, 0, SPACING);
            break;
        }
    }
    row->setFocus(Qt::TabFocusReason);
}

int NodeList::_row_for_key(int key) const
{
    // Yields -1 when no row has the focus, so the key is left to the base class.
    const auto focused = std::find(_rows.begin(), _rows.end(), focusWidget());
    if (focused == _rows.end())
        return -1;
    const int index = static_cast<int>(focused - _rows.begin());
    const int last = static_cast<int>(_rows.size()) - 1;
    // A page is the whole rows that fit: 300 px visible and rows of 54 px give 300 / (54 + 6) = 5.
    // At least 1, so that the keys still move when less than a row is visible.
    const int page = std::max(1, _visible_part().height() / ((*focused)->height() + SPACING));
    switch (key) {
    case Qt::Key_Up:
        return std::max(0, index - 1);
    case Qt::Key_Down:
        return std::min(last, index + 1);
    case Qt::Key_PageUp:
        return std::max(0, index - page);
    case Qt::Key_PageDown:
        return std::min(last, index + page);
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return last;
    default:
        return -1;
    }
}

void NodeList::keyPressEvent(QKeyEvent *event)
{
    // Keypad keys, and arrow keys on macOS, carry KeypadModifier; it must not count as a real
    // modifier such as Shift.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    const int target = modifiers == Qt::NoModifier ? _row_for_key(event->key()) : -1;
    // The base class ignores the event, which lets it travel on to the parent. At either end of
    // the list the target is the same row rather than -1, so the key is still consumed here.
    if (target < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Moved by a key: the focus mark shows, whichever key it was.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    focus_row(_rows[static_cast<std::size_t>(target)]);
}

void NodeList::add_heading(QWidget *heading)
{
    _append(heading);
}

void NodeList::_append(QWidget *entry)
{
    // Reads the height now, so an entry must have its final height before it is added. Two entries
    // of 54 px make 8 + 16 + 54 + 6 + 54 = 138.
    _height += (_entries.empty() ? 0 : SPACING) + entry->height();
    _entries.push_back(entry);
    updateGeometry();
}

QSize NodeList::sizeHint() const
{
    return QSize(0, _height);
}

QSize NodeList::minimumSizeHint() const
{
    // Equal to the hint, so a layout that honours it cannot squeeze the list below its entries.
    return sizeHint();
}

void NodeList::_place_entries()
{
    // Must use the same margins and spacing as the sum in _append, or the last entry would miss
    // the bottom margin. Hidden rows are placed too, as the searches read their geometry.
    int y = MARGIN_TOP;
    const int entry_width = width() - 2 * MARGIN_SIDE;
    for (QWidget *entry : _entries) {
        entry->setGeometry(MARGIN_SIDE, y, entry_width, entry->height());
        y += entry->height() + SPACING;
    }
}

// The list's rectangle less what its ancestors clip away.
QRect NodeList::_visible_part() const
{
    QRect visible = rect();
    QPoint offset;
    // The offset is the parent's origin in list coordinates. With the list at 0 in a holder
    // scrolled to y = -500, a viewport 400 px high covers 500 to 899 of the list.
    for (const QWidget *w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset -= w->pos();
        visible &= QRect(offset, w->parentWidget()->size());
    }
    return visible;
}

void NodeList::_show_rows_in_reach()
{
    if (!isVisible())
        return;
    // A screen's height ahead either way, so that rows are ready before they scroll in.
    const QRect visible = _visible_part();
    // For a visible part from 500 to 899 the reach is 100 to 1299. Rows that leave it again stay
    // shown.
    const int top = visible.top() - visible.height();
    const int bottom = visible.bottom() + visible.height();
    auto it = std::partition_point(_rows.begin(), _rows.end(), [top](const NodeItem *row) {
        return row->geometry().bottom() < top;
    });
    for (; it != _rows.end() && (*it)->y() <= bottom; ++it) {
        if ((*it)->isHidden())
            (*it)->show();
    }
}

bool NodeList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        _show_rows_in_reach();
    return QWidget::eventFilter(watched, event);
}

void NodeList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Placing comes first, since the search for rows in reach reads the new geometry.
    _place_entries();
    _show_rows_in_reach();
}

void NodeList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A resize that came while the list was invisible showed no rows, so this catches up.
    _show_rows_in_reach();
}

void NodeList::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, _background);

    // Rows are in top-to-bottom order: start at the first one whose shadow reaches the area,
    // and paint them in order, each over the shadow of the one above, until they pass it.
    const auto reaches_area = [&area](const NodeItem *row) {
        const int margin = row->shadow() ? row->shadow()->margin() : 0;
        return row->geometry().bottom() + margin >= area.top();
    };
    auto it = std::partition_point(_rows.begin(), _rows.end(),
                                   [&](const NodeItem *row) { return !reaches_area(row); });
    for (; it != _rows.end(); ++it) {
        const NodeItem *row = *it;
        const widgets::ShadowedCard *card = row->shadow();
        if (!card)
            continue;
        if (row->geometry().top() - card->margin() > area.bottom())
            break;
        card->paint(&painter, row->geometry(), row->card_colour());
    }
}
