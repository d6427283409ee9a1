#include "support/PaintRecord.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QWidget>

namespace {

// A paint engine that draws nothing and keeps the texts and images it is given.
class RecordingEngine : public QPaintEngine
{
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &pixmap, const QRectF &) override
    {
        record.images << pixmap;
    }
    void drawImage(const QRectF &, const QImage &image, const QRectF &,
                   Qt::ImageConversionFlags) override
    {
        record.images << QPixmap::fromImage(image);
    }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF &, const QTextItem &item) override
    {
        record.texts << item.text();
    }
    Type type() const override { return QPaintEngine::User; }

    testenv::PaintRecord record;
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
            return int(_scale * QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize _size;
    qreal _scale;
    mutable RecordingEngine _engine;
};

} // namespace

namespace testenv {

PaintRecord record_painting(QWidget *widget)
{
    RecordingDevice device(widget->size());
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.record();
}

PaintRecord record_painting(const QAbstractItemView *view, const QModelIndex &index)
{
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
