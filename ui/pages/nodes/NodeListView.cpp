#include "ui/pages/nodes/NodeListView.h"

#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeRowDelegate.h"
#include "ui/widgets/FocusMark.h"

#include <QAccessible>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// What a turn of the wheel scrolls, a scroll area's step.
constexpr int SCROLL_STEP = 20;

template <typename Event> QPoint position_of(const Event *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position().toPoint();
#else
    return event->pos();
#endif
}

} // namespace

NodeListView::NodeListView(const QColor &background, QWidget *parent)
    : QAbstractItemView(parent), _background(background), _delegate(new NodeRowDelegate(this))
{
    setItemDelegate(_delegate);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    // The view scrolls only to follow the keyboard (focus_row), never to a row set current.
    setAutoScroll(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A stop of Tab once it has rows.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
}

bool NodeListView::is_row(const QModelIndex &index) const
{
    return index.isValid() && index.model() == model() &&
           index.data(NodeListModel::KindRole).toInt() != int(NodeListModel::Kind::Heading);
}

void NodeListView::reset()
{
    QAbstractItemView::reset();
    setFocusPolicy(model() && model()->rowCount(rootIndex()) > 0 ? Qt::TabFocus : Qt::NoFocus);
    // At once, and instead of the layout the reset has scheduled.
    doItemsLayout();
    _hover_at_cursor();
}

void NodeListView::doItemsLayout()
{
    _laid_out = false;
    QAbstractItemView::doItemsLayout();
}

QStyleOptionViewItem NodeListView::_item_option() const
{
    QStyleOptionViewItem option;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    initViewItemOption(&option);
#else
    option = viewOptions();
#endif
    // Said per entry: the view as a whole has them.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    return option;
}

void NodeListView::_lay_out() const
{
    if (_laid_out)
        return;
    _laid_out = true;
    _tops.clear();
    _heights.clear();
    _rows.clear();
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    _tops.reserve(std::size_t(count));
    _heights.reserve(std::size_t(count));
    const QStyleOptionViewItem option = _item_option();
    int y = MARGIN_TOP;
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        const int height = _delegate->sizeHint(option, index).height();
        if (row > 0)
            y += SPACING;
        _tops.push_back(y);
        _heights.push_back(height);
        y += height;
        if (is_row(index))
            _rows.push_back(row);
    }
    _content_height = y + MARGIN_BOTTOM;
}

void NodeListView::updateGeometries()
{
    _lay_out();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(SCROLL_STEP);
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, _content_height - viewport()->height()));
    QAbstractItemView::updateGeometries();
}

QRect NodeListView::_entry_rect(int row) const
{
    return QRect(MARGIN_SIDE, _tops.at(std::size_t(row)), viewport()->width() - 2 * MARGIN_SIDE,
                 _heights.at(std::size_t(row)));
}

QRect NodeListView::visualRect(const QModelIndex &index) const
{
    _lay_out();
    if (!index.isValid() || index.model() != model() || index.row() >= int(_tops.size()))
        return QRect();
    return _entry_rect(index.row()).translated(0, -verticalOffset());
}

QModelIndex NodeListView::indexAt(const QPoint &point) const
{
    _lay_out();
    const int y = point.y() + verticalOffset();
    const auto after = std::upper_bound(_tops.begin(), _tops.end(), y);
    if (after == _tops.begin() || !model())
        return QModelIndex();
    const int row = int(after - _tops.begin()) - 1;
    if (!_entry_rect(row).contains(point.x(), y))
        return QModelIndex();
    return model()->index(row, 0, rootIndex());
}

std::pair<int, int> NodeListView::_rows_between(int top, int bottom) const
{
    // Tops and bottoms both rise from entry to entry.
    int first = 0;
    int beyond = int(_tops.size());
    while (first < beyond) {
        const int middle = (first + beyond) / 2;
        if (_tops[std::size_t(middle)] + _heights[std::size_t(middle)] <= top)
            first = middle + 1;
        else
            beyond = middle;
    }
    const auto end = std::upper_bound(_tops.begin(), _tops.end(), bottom);
    return {first, int(end - _tops.begin()) - 1};
}

void NodeListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    _lay_out();
    const QRect rect = _entry_rect(index.row());
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(rect.top());
        return;
    case PositionAtBottom:
        bar->setValue(rect.bottom() - height + 1);
        return;
    case PositionAtCenter:
        bar->setValue(rect.center().y() - height / 2);
        return;
    case EnsureVisible:
        break;
    }
    // As a scroll area shows a focused widget: nothing moves for one in full view, and one
    // that was not comes into view with the spacing around it.
    const int top = bar->value();
    if (rect.top() >= top && rect.bottom() < top + height)
        return;
    const QRect margined = rect.adjusted(0, -SPACING, 0, SPACING);
    if (margined.height() > height)
        bar->setValue(margined.center().y() - height / 2);
    else if (margined.bottom() > top + height - 1)
        bar->setValue(margined.bottom() - height + 1);
    else if (margined.top() < top)
        bar->setValue(margined.top());
}

int NodeListView::_rank_of(int row) const
{
    return int(std::lower_bound(_rows.begin(), _rows.end(), row) - _rows.begin());
}

QModelIndex NodeListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    _lay_out();
    if (_rows.empty())
        return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!is_row(current))
        return model()->index(_rows.front(), 0, rootIndex());
    const int rank = _rank_of(current.row());
    const int last = int(_rows.size()) - 1;
    const int page = std::max(1, viewport()->height() / (NodeRowDelegate::ROW_HEIGHT + SPACING));
    int target = rank;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        target = rank - 1;
        break;
    case MoveDown:
    case MoveNext:
        target = rank + 1;
        break;
    case MovePageUp:
        target = rank - page;
        break;
    case MovePageDown:
        target = rank + page;
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = last;
        break;
    default:
        break;
    }
    return model()->index(_rows[std::size_t(std::clamp(target, 0, last))], 0, rootIndex());
}

int NodeListView::horizontalOffset() const
{
    return 0;
}

int NodeListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool NodeListView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

// Nothing is selected in Qt's sense: which node is chosen is the model's.
void NodeListView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion NodeListView::visualRegionForSelection(const QItemSelection &) const
{
    return QRegion();
}

void NodeListView::focus_row(const QModelIndex &row)
{
    if (!is_row(row))
        return;
    setCurrentIndex(row);
    scrollTo(row);
    setFocus(Qt::TabFocusReason);
}

void NodeListView::press_row(const QModelIndex &row)
{
    if (is_row(row))
        Q_EMIT row_pressed(row);
}

void NodeListView::paintEvent(QPaintEvent *event)
{
    _lay_out();
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, _background);
    if (!model())
        return;
    // Every entry whose shadow reaches the area, top to bottom: first the cards, each over the
    // shadow of the one above, then what the entries in the area show.
    const int offset = verticalOffset();
    const int reach = NodeRowDelegate::shadow_reach();
    const auto [first, last] =
        _rows_between(area.top() + offset - reach, area.bottom() + offset + reach);
    const QStyleOptionViewItem base = _item_option();
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    const auto option_for = [&](const QModelIndex &index) {
        QStyleOptionViewItem option = base;
        option.rect = visualRect(index);
        option.state.setFlag(QStyle::State_MouseOver, index == _hovered);
        option.state.setFlag(QStyle::State_HasFocus, focused && index == current);
        return option;
    };
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        _delegate->paint_card(&painter, option_for(index), index);
    }
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        const QStyleOptionViewItem option = option_for(index);
        if (option.rect.intersects(area))
            _delegate->paint(&painter, option, index);
    }
}

void NodeListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                               const QVector<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!QAccessible::isActive() || !topLeft.isValid() || !bottomRight.isValid())
        return;
    // A screen reader hears what the rows now say.
    const bool description = roles.isEmpty() || roles.contains(Qt::AccessibleDescriptionRole);
    const bool selection = roles.isEmpty() || roles.contains(NodeListModel::SelectedRole);
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        if (description) {
            QAccessibleEvent event(this, QAccessible::DescriptionChanged);
            event.setChild(row);
            QAccessible::updateAccessibility(&event);
        }
        if (selection) {
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(this, changed);
            event.setChild(row);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void NodeListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    if (hasFocus())
        _tell_focus(current);
}

void NodeListView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    _tell_focus(currentIndex());
}

// The row with the keyboard focus, for a screen reader: the list's current one.
void NodeListView::_tell_focus(const QModelIndex &current)
{
    if (!QAccessible::isActive() || !is_row(current))
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
}

bool NodeListView::_cursor_action_for(int key, CursorAction *action)
{
    switch (key) {
    case Qt::Key_Up:
        *action = MoveUp;
        return true;
    case Qt::Key_Down:
        *action = MoveDown;
        return true;
    case Qt::Key_PageUp:
        *action = MovePageUp;
        return true;
    case Qt::Key_PageDown:
        *action = MovePageDown;
        return true;
    case Qt::Key_Home:
        *action = MoveHome;
        return true;
    case Qt::Key_End:
        *action = MoveEnd;
        return true;
    default:
        return false;
    }
}

void NodeListView::keyPressEvent(QKeyEvent *event)
{
    if (widgets::is_press_key(event)) {
        if (!is_row(currentIndex())) {
            event->ignore();
            return;
        }
        event->accept();
        press_row(currentIndex());
        return;
    }
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    CursorAction action = MoveDown;
    if (modifiers != Qt::NoModifier || !_cursor_action_for(event->key(), &action)) {
        // Other keys go on to the page and the window (their shortcuts among them).
        event->ignore();
        return;
    }
    event->accept();
    // Moved by a key: the focus mark shows, whichever key it was.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    focus_row(moveCursor(action, Qt::NoModifier));
}

void NodeListView::mousePressEvent(QMouseEvent *event)
{
    widgets::end_keyboard_mode(this);
    const QModelIndex index = indexAt(position_of(event));
    if (event->button() != Qt::LeftButton || !is_row(index)) {
        event->ignore();
        return;
    }
    event->accept();
    // The receiver may show a notice or choose the node; the list stays as it is.
    press_row(index);
}

// A second click is a press of its own, as it is on a button.
void NodeListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void NodeListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->ignore();
}

// The mouse lights rows up (see viewportEvent); it selects and drags nothing.
void NodeListView::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}

bool NodeListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        _set_hovered(indexAt(position_of(static_cast<QHoverEvent *>(event))));
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        _set_hovered(QModelIndex());
        break;
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void NodeListView::_set_hovered(const QModelIndex &index)
{
    const QModelIndex row = is_row(index) ? index : QModelIndex();
    if (row == _hovered)
        return;
    const QModelIndex before = _hovered;
    _hovered = row;
    update(before);
    update(row);
    if (row.isValid())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

// What is under the mouse once the entries moved beneath it.
void NodeListView::_hover_at_cursor()
{
    if (viewport()->underMouse())
        _set_hovered(indexAt(viewport()->mapFromGlobal(QCursor::pos())));
    else
        _set_hovered(QModelIndex());
}

void NodeListView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    _hover_at_cursor();
}
