#pragma once

#include "ui/widgets/FitLabel.h"

#include <QFrame>

class QLabel;

// The gold card at the top of the membership page: the application icon, the account's name
// and its membership line.
class VipUserCard : public QFrame
{
    Q_OBJECT
public:
    explicit VipUserCard(QWidget *parent = nullptr);

    void set_texts(const QString &name, const QString &membership);
    FitLabel *name_label() const { return _name; }
    QLabel *membership_label() const { return _membership; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FitLabel *_name;
    QLabel *_membership;
};
