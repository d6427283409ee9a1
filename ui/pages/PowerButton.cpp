/*
 * Draws the connect button from two cached pixmaps, a halo and a body, and tells assistive tools
 * when its wording changes. set_state stores the state and starts or stops the timer; each tick
 * moves the halo's alpha and asks for a repaint, in which paintEvent puts the halo under the body.
 * Mouse and key presses both end in press(), which only emits clicked, so the look stays as it is
 * until someone calls set_state.
 */
#include "ui/pages/PowerButton.h"

#include "ui/widgets/FocusMark.h"
#include "ui/widgets/Palette.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace {

constexpr int SIZE = 200;
// The focus mark: a ring just outside the halo (radius 95), inside the button.
constexpr double FOCUS_RADIUS = 97;
// _drawn_state returns this by reference, so it has to be an object that outlives the call.
const QString DISCONNECTED = QStringLiteral("disconnected");

// The two texts are UTF-8 bytes and must be decoded with fromUtf8; the state is plain ASCII, so
// comparing it as Latin-1 is enough.
struct Spoken
{
    const char *state;
    const char *action;
    const char *description;
};

constexpr Spoken SPOKEN[] = {
    {"disconnected", "连接", "未连接"},
    {"connecting", "断开", "正在连接"},
    {"connected", "断开", "已连接"},
    {"error", "连接", "连接失败"},
};

// An unknown state falls back to the first entry, which therefore has to remain the "disconnected"
// one.
const Spoken &spoken(const QString &state)
{
    for (const Spoken &entry : SPOKEN) {
        if (state == QLatin1String(entry.state))
            return entry;
    }
    return SPOKEN[0];
}

void announce(QObject *object, QAccessible::Event change)
{
    QAccessibleEvent event(object, change);
    QAccessible::updateAccessibility(&event);
}

// Circles sit on whole pixels: the corner of their bounding box drops any fraction.
void fill_circle(QPainter &painter, const QPointF &centre, int radius, const QBrush &brush)
{
    painter.setBrush(brush);
    painter.drawEllipse(QRect(static_cast<int>(centre.x() - radius),
                              static_cast<int>(centre.y() - radius), 2 * radius, 2 * radius));
}

} // namespace

// The keys have to match the states in SPOKEN: the same drawn state looks up its colours here and
// its words there.
const QHash<QString, PowerButton::Colors> PowerButton::STATES = {
    {QStringLiteral("disconnected"), {QColor("#2A2A2A"), QColor("#B0BCDC")}},
    {QStringLiteral("connecting"), {QColor("#1A3A1A"), QColor("#FFD54F")}},
    {QStringLiteral("connected"), {QColor("#0A2A1A"), QColor("#64FFDA")}},
    {QStringLiteral("error"), {QColor("#3A0A0A"), QColor("#FF5370")}},
};

PowerButton::PowerButton(QWidget *parent) : QWidget(parent)
{
    setFixedSize(SIZE, SIZE);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    _pulse_timer.setInterval(PULSE_INTERVAL_MS);
    connect(&_pulse_timer, &QTimer::timeout, this, &PowerButton::_on_pulse_tick);
}

void PowerButton::set_state(const QString &state)
{
    // Both texts are read before _state changes, to be compared with the new ones at the end. From
    // "connecting" to "connected" the action stays "断开", so only the description is announced;
    // from "disconnected" to "connected" both are.
    const QString action = action_text();
    const QString description = state_text();
    _state = state;
    if (state == QLatin1String("connected") || state == QLatin1String("connecting")) {
        // Starting a running timer only restarts its interval. The alpha is kept, so the pulse
        // carries on from where it was when "connecting" becomes "connected".
        _pulse_timer.start();
    } else {
        _pulse_timer.stop();
        // With the alpha at 0 paintEvent leaves the halo out. _pulse_growing keeps its value: if
        // it was false, the first tick after a restart stays at 0 and turns the direction round.
        _pulse_alpha = 0;
    }
    update();
    if (action_text() != action)
        announce(this, QAccessible::NameChanged);
    if (state_text() != description)
        announce(this, QAccessible::DescriptionChanged);
}

const QString &PowerButton::_drawn_state() const
{
    return STATES.contains(_state) ? _state : DISCONNECTED;
}

QString PowerButton::action_text() const
{
    return QString::fromUtf8(spoken(_drawn_state()).action);
}

QString PowerButton::state_text() const
{
    return QString::fromUtf8(spoken(_drawn_state()).description);
}

void PowerButton::press()
{
    Q_EMIT clicked();
}

void PowerButton::_on_pulse_tick()
{
    if (_pulse_growing) {
        _pulse_alpha = std::min(PULSE_MAX, _pulse_alpha + PULSE_STEP);
        if (_pulse_alpha >= PULSE_MAX)
            _pulse_growing = false;
    } else {
        _pulse_alpha = std::max(0, _pulse_alpha - PULSE_STEP);
        if (_pulse_alpha <= 0)
            _pulse_growing = true;
    }
    update();
}

void PowerButton::mousePressEvent(QMouseEvent *event)
{
    widgets::end_keyboard_mode(this);
    if (event->button() == Qt::LeftButton)
        press();
}

void PowerButton::keyPressEvent(QKeyEvent *event)
{
    if (!widgets::is_press_key(event)) {
        // The base class ignores the key, which lets it travel on to the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    press();
}

void PowerButton::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void PowerButton::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void PowerButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    // The alpha is above 0 only in "connected" or "connecting", since set_state clears it for
    // other states; the second colour thus stands for "connecting" alone.
    if (_pulse_alpha > 0) {
        const QColor halo(_state == QLatin1String("connected") ? widgets::C_CONNECTED
                                                               : widgets::C_CONNECTING);
        painter.setOpacity(_pulse_alpha / 255.0);
        painter.drawPixmap(0, 0, _halo(halo));
        // Without this reset the body would be blended at the pulse's opacity too. At its peak
        // that is 180 / 255, about 0.71.
        painter.setOpacity(1.0);
    }
    painter.drawPixmap(0, 0, _body());
    if (widgets::shows_focus_mark(this)) {
        const QPointF centre(width() / 2.0, height() / 2.0);
        // The rectangle starts as a single point and grows by the radius on each side: around
        // (100, 100) it runs from 3 to 197.
        widgets::paint_focus_mark(
            painter,
            QRectF(centre, centre)
                .adjusted(-FOCUS_RADIUS, -FOCUS_RADIUS, FOCUS_RADIUS, FOCUS_RADIUS),
            FOCUS_RADIUS);
    }
}

QPixmap PowerButton::_blank_image(const QSize &size, qreal ratio)
{
    // The pixmap is sized in device pixels but drawn on in logical ones: at ratio 2 the 200-pixel
    // button gets a 400 by 400 image.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it must be cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

const QPixmap &PowerButton::_halo(const QColor &colour)
{
    const qreal ratio = devicePixelRatioF();
    // The image is reused while colour, pixel ratio and size all match. The first call finds a
    // null pixmap of size 0 by 0 and so draws.
    if (_halo_colour == colour && _halo_cache.devicePixelRatio() == ratio &&
        _halo_cache.size() == size() * ratio)
        return _halo_cache;
    _halo_cache = _blank_image(size(), ratio);
    QPainter painter(&_halo_cache);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    fill_circle(painter, QPointF(width() / 2.0, height() / 2.0), 95, colour);
    _halo_colour = colour;
    return _halo_cache;
}

const PowerButton::Colors &PowerButton::_colors() const
{
    // Dereferenced without a check because _drawn_state returns only keys of STATES; this holds as
    // long as "disconnected" is one of them.
    return *STATES.constFind(_drawn_state());
}

const QPixmap &PowerButton::_body()
{
    const qreal ratio = devicePixelRatioF();
    // The address of the entry serves as the key of the look, as STATES is constant and its
    // entries do not move. An unknown state shares the entry of "disconnected" and needs no new
    // drawing.
    const Colors *colors = &_colors();
    if (_body_colors == colors && _body_cache.devicePixelRatio() == ratio &&
        _body_cache.size() == size() * ratio)
        return _body_cache;
    _body_cache = _blank_image(size(), ratio);
    QPainter painter(&_body_cache);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    _paint_body(painter, QPointF(width() / 2.0, height() / 2.0));
    _body_colors = colors;
    return _body_cache;
}

void PowerButton::_paint_body(QPainter &painter, const QPointF &centre) const
{
    const Colors &colors = _colors();
    const qreal cx = centre.x();
    const qreal cy = centre.y();

    // The layers go from back to front. This disc has radius 88 and the halo 95, so the halo
    // reaches 7 pixels beyond it.
    fill_circle(painter, centre, 88, QColor(180, 190, 210, 45));

    QRadialGradient disc(QPointF(cx, cy), 70);
    disc.setColorAt(0, colors.ring);
    disc.setColorAt(1, QColor("#8A9CC8"));
    fill_circle(painter, centre, 68, disc);

    // The gradient covers 40 pixels either way from the centre and the square 48, so its top and
    // bottom 8 pixels are flat colour.
    QLinearGradient square(QPointF(cx, cy - 40), QPointF(cx, cy + 40));
    square.setColorAt(0, colors.inner);
    square.setColorAt(1, QColor("#111111"));
    painter.setBrush(square);
    painter.drawRoundedRect(QRectF(cx - 48, cy - 48, 96, 96), 24, 24);

    // From here on shapes are stroked, not filled: the brush goes off, and the pen, which _body
    // had turned off, comes on.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor("#FFFFFF"), 3, Qt::SolidLine, Qt::RoundCap));
    const int lx = static_cast<int>(cx);
    painter.drawLine(QPoint(lx, static_cast<int>(cy - 24)), QPoint(lx, static_cast<int>(cy - 8)));
    painter.drawArc(QRectF(cx - 16, cy - 18, 32, 32), 40 * 16, 260 * 16);
}
