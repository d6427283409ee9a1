#pragma once

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QStringList>

class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace testenv {

// What a widget draws when it paints itself (its children left out), in the order drawn.
struct PaintRecord
{
    QStringList texts;     // what a sighted user reads on it
    QList<QPointF> starts; // where each of `texts` starts: the left end of its baseline
    QList<QFont> fonts;    // the font each of `texts` was asked for (not the fallback drawn)
    QList<QPixmap> images; // the pixmaps and images, as given to the painter
};

// One text as drawn: the runs of one font that follow one another on one baseline, joined.
struct DrawnLine
{
    QString text;
    QPointF start;
};

// The record's texts as the lines they were drawn in, in the order drawn.
QList<DrawnLine> drawn_lines(const PaintRecord &record);

// Paints `widget` into a device of its size that only records.
PaintRecord record_painting(QWidget *widget);
// Has the view's delegate paint the entry at `index` as the view shows it, into a device of the
// view's size and pixel ratio that only records.
PaintRecord record_painting(const QAbstractItemView *view, const QModelIndex &index);

} // namespace testenv
