#pragma once

#include <QWidget>

// Placeholder until the real page is built; offers the signals and operations the window uses.
class VipPage : public QWidget
{
    Q_OBJECT
public:
    explicit VipPage(QWidget *parent = nullptr) : QWidget(parent) {}

Q_SIGNALS:
    void close_requested();

public:
    void _update_vip_card() {}
};
