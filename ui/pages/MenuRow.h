#pragma once

#include <QFrame>

// One tappable row of a settings group: an icon disc, a title, an optional subtitle and a
// chevron. Reacts on the press of the left button, like a touch list.
class MenuRow : public QFrame
{
    Q_OBJECT
public:
    MenuRow(const QString &icon, const QString &title, const QString &subtitle = QString(),
            QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
