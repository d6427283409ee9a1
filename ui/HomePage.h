#pragma once

#include "api/Json.h"
#include <QWidget>

// Placeholder until the real page is built; offers the signals and operations the window uses.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr) : QWidget(parent) {}

Q_SIGNALS:
    void request_connect(const Json &node);
    void request_disconnect();
    void navigate_to_nodes();
    void navigate_to_vip();
};
