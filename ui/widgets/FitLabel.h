#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>

// A one-line label that draws its text in a smaller font when the text is wider than the
// label, down to a floor, and ends what still does not fit with "…" instead of cutting a glyph
// in half. Its own font, text and size hint stay as set; its minimum width is only that of the
// "…", so a layout shrinks the text instead of widening the label. Its text is plain, never
// markup.
class FitLabel : public QLabel
{
    Q_OBJECT
public:
    static constexpr qreal DEFAULT_MIN_POINT_SIZE = 6.0;

    explicit FitLabel(const QString &text, QWidget *parent = nullptr);

    // The smallest size the text may be drawn at; at the font's own size it is never shrunk,
    // only shortened.
    void set_min_point_size(qreal points);
    // Draws this label and `other` (and the labels either already shares with) at one size:
    // the largest at which each of their texts fits.
    void share_size_with(FitLabel *other);

    // The font the text is drawn in at the label's current width.
    QFont fitted_font() const;
    // The text as drawn: whole, or shortened with "…" when it does not fit even at the floor.
    QString shown_text() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The size at which this label's own text fits its width.
    qreal _own_fit_size() const;

    qreal _min_point_size = DEFAULT_MIN_POINT_SIZE;
    QList<QPointer<FitLabel>> _partners;
    qreal _drawn_point_size = -1;
};

namespace widgets {

// A bold label of `points` in `colour` on a transparent background that is never shrunk: a text
// too long for it ends in "…".
FitLabel *make_eliding_label(const QString &text, int points, const char *colour,
                             QWidget *parent = nullptr);

} // namespace widgets
