#pragma once

#include <QWidget>

// Shown while the start-up login decides where to go.
class LoadingPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingPage(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
