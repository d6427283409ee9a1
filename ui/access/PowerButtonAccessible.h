#pragma once

#include "ui/access/PressableAccessible.h"

class PowerButton;

// The power button as a push button named after what a press does ("连接", "断开") and
// described by the state it draws ("未连接", "正在连接", "已连接", "连接失败").
class PowerButtonAccessible : public PressableAccessible
{
public:
    explicit PowerButtonAccessible(PowerButton *button);

    QString text(QAccessible::Text t) const override;

protected:
    void press() const override;

private:
    PowerButton *_button() const;
};
