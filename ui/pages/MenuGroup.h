#pragma once

#include <QFrame>

class MenuRow;
class QVBoxLayout;

// A white rounded card with a soft shadow that stacks menu rows without dividers.
class MenuGroup : public QFrame
{
    Q_OBJECT
public:
    explicit MenuGroup(QWidget *parent = nullptr);

    void add_row(MenuRow *row);

private:
    QVBoxLayout *_layout = nullptr;
};
