#pragma once

#include <QList>
#include <QPixmap>
#include <QStringList>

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

} // namespace testenv
