#pragma once

#include <QFrame>

class QLabel;

// A frame that acts as one button, pressed on the press (not the release) of the given mouse
// buttons, and by Space or Enter once the keyboard has brought the focus to it: Tab reaches it,
// a mouse press does not focus it, so a mouse user never sees its focus mark. Assistive
// technologies press it through press() too; its name for them is the text of a label in it.
class PressableFrame : public QFrame
{
    Q_OBJECT
public:
    explicit PressableFrame(Qt::MouseButtons buttons = Qt::LeftButton, QWidget *parent = nullptr);

    // Does what a click does.
    void press();

    // The label whose text names the frame, and the one that describes it; an accessible name
    // or description set on the frame wins.
    void set_label(QLabel *name, QLabel *description = nullptr);
    QString label_text() const;
    QString description_text() const;

    // The corner radius of the focus mark, to follow the frame's own corners.
    void set_focus_radius(double radius) { _focus_radius = radius; }

Q_SIGNALS:
    void activated();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    const Qt::MouseButtons _buttons;
    QLabel *_name = nullptr;
    QLabel *_description = nullptr;
    double _focus_radius = 8;
};
