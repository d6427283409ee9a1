#pragma once

#include <QList>
#include <QPixmap>
#include <QStringList>

class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace testenv {

// What a widget draws when it paints itself (its children left out), in the order drawn.
struct PaintRecord
{
    QStringList texts;     // what a sighted user reads on it
    QList<QPixmap> images; // the pixmaps and images, as given to the painter
};

// Paints `widget` into a device of its size that only records.
PaintRecord record_painting(QWidget *widget);
// Has the view's delegate paint the entry at `index` as the view shows it, into a device of the
// view's size and pixel ratio that only records.
PaintRecord record_painting(const QAbstractItemView *view, const QModelIndex &index);

} // namespace testenv
