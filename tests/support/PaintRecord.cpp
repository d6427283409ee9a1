/*
 * Records painting as data instead of pixels. A paint device hands QPainter an engine that stores
 * the texts and images it receives; each record_painting call makes its own device, paints into it
 * and returns a copy of the record. Texts, starts and fonts are appended together, so one index
 * fits all three, which drawn_lines relies on when it joins runs.
 */
#include "support/PaintRecord.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTransform>
#include <QWidget>

#include <cmath>

namespace {

// A paint engine that draws nothing and keeps the texts and images it is given.
class RecordingEngine : public QPaintEngine
{
public:
    // Claiming every feature keeps QPainter from emulating missing ones, which could change the
    // calls before they arrive here.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // The transform is taken only when flagged as changed and then holds for all later texts.
        if (state.state() & QPaintEngine::DirtyTransform)
            _transform = state.transform();
    }
    void drawPixmap(const QRectF &, const QPixmap &pixmap, const QRectF &) override
    {
        record.images << pixmap;
    }
    void drawImage(const QRectF &, const QImage &image, const QRectF &,
                   Qt::ImageConversionFlags) override
    {
        record.images << QPixmap::fromImage(image);
    }
    // Shapes are not recorded.
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF &start, const QTextItem &item) override
    {
        record.texts << item.text();
        // The start arrives in the painter's own coordinates. Under a translation by (10, 20), a
        // text at (5, 12) is kept as (15, 32), so texts drawn under different transforms can be
        // compared.
        record.starts << _transform.map(start);
        record.fonts << item.font();
    }
    Type type() const override { return QPaintEngine::User; }

    testenv::PaintRecord record;

private:
    QTransform _transform;
};

class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(const QSize &size, qreal scale = 1) : _size(size), _scale(scale) {}

    QPaintEngine *paintEngine() const override { return &_engine; }
    const testenv::PaintRecord &record() const { return _engine.record; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return _size.width();
        case PdmHeight:
            return _size.height();
        case PdmWidthMM:
            // Millimetres at 96 dpi in whole numbers: 25.4 / 96 is 254 / 960, so 960 pixels give
            // 254 mm.
            return _size.width() * 254 / 960;
        case PdmHeightMM:
            return _size.height() * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0;
        case PdmDevicePixelRatio:
            return int(_scale);
        case PdmDevicePixelRatioScaled:
            // Carries the fraction that the whole-number metric above loses: a scale of 1.5 is 1
            // there, but 1.5 times Qt's fixed-point factor here.
            return int(_scale * QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize _size;
    qreal _scale;
    // Mutable because paintEngine() is const yet must return an engine that painting can write to.
    mutable RecordingEngine _engine;
};

} // namespace

namespace testenv {

QList<DrawnLine> drawn_lines(const PaintRecord &record)
{
    QList<DrawnLine> lines;
    for (int i = 0; i < record.texts.size(); ++i) {
        const QPointF start = record.starts.at(i);
        // Each run is compared with the one just before it, and x plays no part. Two runs in one
        // font at y 20 become one line with the first run's start; a change of font or baseline
        // begins a new line. The first run always does, so last() has a line to extend.
        const bool goes_on = i > 0 && record.fonts.at(i) == record.fonts.at(i - 1) &&
                             std::abs(record.starts.at(i - 1).y() - start.y()) < 0.5;
        if (goes_on)
            lines.last().text += record.texts.at(i);
        else
            lines << DrawnLine{record.texts.at(i), start};
    }
    return lines;
}

PaintRecord record_painting(QWidget *widget)
{
    RecordingDevice device(widget->size());
    // Empty flags replace the defaults, which would also draw the children and the window
    // background.
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.record();
}

PaintRecord record_painting(const QAbstractItemView *view, const QModelIndex &index)
{
    // Sized like the viewport because visualRect below is in viewport coordinates.
    RecordingDevice device(view->viewport()->size(), view->devicePixelRatioF());
    // As the view makes it, in the plain look: not under the mouse, no keyboard focus.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    option.rect = view->visualRect(index);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QAbstractItemDelegate *delegate = view->itemDelegateForIndex(index);
#else
    QAbstractItemDelegate *delegate = view->itemDelegate(index);
#endif
    QPainter painter(&device);
    delegate->paint(&painter, option, index);
    painter.end();
    return device.record();
}

} // namespace testenv
