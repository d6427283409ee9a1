#pragma once

#include "api/Json.h"
#include <QWidget>
#include <functional>

// Placeholder until the real page is built; offers the signals and operations the window uses.
class NodesPage : public QWidget
{
    Q_OBJECT
public:
    explicit NodesPage(QWidget *parent = nullptr) : QWidget(parent) {}

Q_SIGNALS:
    void node_selected(const Json &node);

public:
    void set_refresh_callback(std::function<void()> callback)
    {
        _refresh_callback = std::move(callback);
    }

private:
    std::function<void()> _refresh_callback;
};
