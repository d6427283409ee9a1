/*
 * Makes a frame behave as a button. Accepted keys and mouse buttons both end in press(), which
 * emits activated(), so listeners need not know the source. Focus changes trigger a repaint, and
 * paintEvent() then decides whether to draw the focus mark.
 */
#include "ui/widgets/PressableFrame.h"

#include "ui/widgets/FocusMark.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

PressableFrame::PressableFrame(Qt::MouseButtons buttons, QWidget *parent)
    : QFrame(parent), _buttons(buttons)
{
    setFocusPolicy(Qt::TabFocus);
}

void PressableFrame::press()
{
    Q_EMIT activated();
}

// Keeps the pointers without owning the labels, and reads their texts on each request, so later
// changes are followed. The labels must live as long as the frame may be asked.
void PressableFrame::set_label(QLabel *name, QLabel *description)
{
    _name = name;
    _description = description;
}

QString PressableFrame::label_text() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    return _name ? _name->text() : QString();
}

QString PressableFrame::description_text() const
{
    if (!accessibleDescription().isEmpty())
        return accessibleDescription();
    return _description ? _description->text() : QString();
}

void PressableFrame::keyPressEvent(QKeyEvent *event)
{
    if (!widgets::is_press_key(event)) {
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    press();
}

void PressableFrame::mousePressEvent(QMouseEvent *event)
{
    // Comes before the button check, so a press with a button the frame does not react to also
    // hides the mark.
    widgets::end_keyboard_mode(this);
    if (!(_buttons & event->button())) {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
    press();
}

void PressableFrame::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void PressableFrame::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void PressableFrame::paintEvent(QPaintEvent *event)
{
    // The frame's own look goes first so that the mark lies on top of it.
    QFrame::paintEvent(event);
    if (!widgets::shows_focus_mark(this))
        return;
    QPainter painter(this);
    widgets::paint_focus_mark(painter, QRectF(rect()), _focus_radius);
}
