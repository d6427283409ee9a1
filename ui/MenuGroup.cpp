/*
 * Draws a white rounded card with a soft shadow and stacks rows in it, top to bottom in the order
 * of the add_row calls.
 */
#include "ui/MenuGroup.h"

#include "ui/MenuRow.h"

#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

MenuGroup::MenuGroup(QWidget *parent) : QFrame(parent)
{
    setStyleSheet(QStringLiteral("MenuGroup { background: #FFFFFF; border-radius: 14px; }"));

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 20));
    setGraphicsEffect(shadow);

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 4, 0, 4);
    _layout->setSpacing(0);
}

void MenuGroup::add_row(MenuRow *row)
{
    // Makes the group the row's parent, so the row is deleted with it.
    row->setParent(this);
    _layout->addWidget(row);
}
