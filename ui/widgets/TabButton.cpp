/*
 * Builds a tab from an icon above a caption and reports presses with the tab's index. Input
 * handling comes from PressableFrame: its activated() signal is turned into pressed(index) here.
 * The button does not change its own look when pressed; its owner calls set_active() for that.
 */
#include "ui/widgets/TabButton.h"

#include "ui/widgets/Assets.h"
#include "ui/widgets/Palette.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

TabButton::TabButton(int index, const QString &image, const QString &fallback, const QString &text,
                     QWidget *parent)
    : PressableFrame(Qt::AllButtons, parent), _index(index)
{
    setObjectName(QStringLiteral("tabBtn%1").arg(index));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    // The rule is tied to the object name because QLabel is a QFrame too: a bare QFrame rule would
    // also reach the icon and caption.
    setStyleSheet(
        QStringLiteral("QFrame#%1 { background: transparent; border: none; }").arg(objectName()));

    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 8, 0, 8);

    _icon = widgets::make_icon_label(image, 24, fallback, this);
    _icon->setObjectName(QStringLiteral("tabIcon%1").arg(index));
    // Lets a press on the icon go to the frame beneath; the caption does the same.
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(_icon, 0, Qt::AlignCenter);

    _label = new QLabel(text, this);
    _label->setObjectName(QStringLiteral("tabLabel%1").arg(index));
    _label->setAlignment(Qt::AlignCenter);
    QFont font = _label->font();
    font.setPointSize(10);
    _label->setFont(font);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(_label, 0, Qt::AlignCenter);
    set_label(_label);
    connect(this, &PressableFrame::activated, this, [this] { Q_EMIT pressed(_index); });
}

void TabButton::set_active(bool active)
{
    // The colours are set on each call, changed or not, but assistive technologies are told just
    // of real changes.
    const bool changed = active != _active;
    _active = active;
    const char *color = active ? widgets::C_PRIMARY : widgets::C_TEXT_SEC;
    // The colour affects the icon only when it is fallback text; a pixmap looks the same in both
    // states.
    _icon->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    _label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 10px; background: transparent;").arg(color));
    if (changed) {
        QAccessible::State selected;
        // This flag names the state that changed, not its new value, so it is true for deselection
        // as well.
        selected.selected = true;
        QAccessibleStateChangeEvent event(this, selected);
        QAccessible::updateAccessibility(&event);
    }
}
