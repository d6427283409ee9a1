#pragma once

#include "ui/widgets/FitLabel.h"

#include <QFrame>

class QLabel;
class QPushButton;

// The gold card at the top of the settings page: who is logged in and the membership state,
// with a top-up button.
class VipCard : public QFrame
{
    Q_OBJECT
public:
    explicit VipCard(QWidget *parent = nullptr);

    void update_info(const QString &name, const QString &vip_text, bool is_vip);

    FitLabel *name_label() const { return _name; }
    QLabel *vip_label() const { return _vip; }
    QPushButton *renew_button() const { return _renew; }

Q_SIGNALS:
    void renew_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FitLabel *_name = nullptr;
    QLabel *_vip = nullptr;
    QPushButton *_renew = nullptr;
};
