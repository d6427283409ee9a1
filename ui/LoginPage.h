#pragma once

#include <QWidget>

// Placeholder until the real page is built; offers the signals and operations the window uses.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr) : QWidget(parent) {}

Q_SIGNALS:
    void login_success(bool show_welcome, bool is_bind);
    void back_requested();

public:
    void reset() {}
    void set_switch_mode(bool /*enabled*/) {}
};
