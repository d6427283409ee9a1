#include "ui/pages/MenuGroup.h"

#include "ui/pages/MenuRow.h"
#include "ui/widgets/Shadow.h"

#include <QVBoxLayout>

MenuGroup::MenuGroup(QWidget *parent) : QFrame(parent)
{
    setStyleSheet(QStringLiteral("MenuGroup { background: #FFFFFF; border-radius: 14px; }"));

    widgets::add_drop_shadow(this, 12, 2, 20);

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 4, 0, 4);
    _layout->setSpacing(0);
}

void MenuGroup::add_row(MenuRow *row)
{
    row->setParent(this);
    _layout->addWidget(row);
}
