#pragma once

#include <QWidget>

// Placeholder until the real page is built; offers the signals and operations the window uses.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(QWidget *parent = nullptr) : QWidget(parent) {}

Q_SIGNALS:
    void switch_account();
    void open_vip();

public:
    void refresh_ui() {}
};
