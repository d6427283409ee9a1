#pragma once

#include <QFrame>

class QLabel;

// One tab of the bottom navigation: a frame with an icon and a label that reacts to a
// press anywhere on its area.
class TabButton : public QFrame
{
    Q_OBJECT
public:
    TabButton(int index, const QString &image, const QString &fallback, const QString &text,
              QWidget *parent = nullptr);

    void set_active(bool active);

Q_SIGNALS:
    void pressed(int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    int _index;
    QLabel *_icon;
    QLabel *_label;
};
