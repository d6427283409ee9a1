#pragma once

#include "ui/widgets/PressableFrame.h"

class QLabel;

// One tab of the bottom navigation: a frame with an icon and a label that reacts to a press of
// any mouse button anywhere on its area, and to Space or Enter.
class TabButton : public PressableFrame
{
    Q_OBJECT
public:
    TabButton(int index, const QString &image, const QString &fallback, const QString &text,
              QWidget *parent = nullptr);

    void set_active(bool active);
    bool is_active() const { return _active; }

Q_SIGNALS:
    void pressed(int index);

private:
    int _index;
    bool _active = false;
    QLabel *_icon;
    QLabel *_label;
};
