#pragma once

#include <QLabel>

// A one-line label that draws its text in a smaller font when the text is wider than the
// label, instead of cutting it off. Its own font, size hint and text stay as set.
class FitLabel : public QLabel
{
    Q_OBJECT
public:
    explicit FitLabel(const QString &text, QWidget *parent = nullptr);

    // The font the text is drawn in at the label's current width.
    QFont fitted_font() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
