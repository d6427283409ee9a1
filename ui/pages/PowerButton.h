#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

// The round connect button of the home page. It pulses a halo while a connection is being made
// or held and reports a left-button press as a click, as it does Space or Enter once the
// keyboard has brought the focus to it.
class PowerButton : public QWidget
{
    Q_OBJECT
public:
    struct Colors
    {
        QColor inner;
        QColor ring;
    };
    // Inner and ring colour per state; any other state is drawn as "disconnected".
    static const QHash<QString, Colors> STATES;

    static constexpr int PULSE_INTERVAL_MS = 30;
    static constexpr int PULSE_STEP = 6;
    static constexpr int PULSE_MAX = 180;

    explicit PowerButton(QWidget *parent = nullptr);

    void set_state(const QString &state);
    QString state() const { return _state; }
    // Does what a click does.
    void press();
    // What a press would do ("连接" or "断开") and the state as drawn ("未连接", "正在连接",
    // "已连接", "连接失败"): the button's name and description for a screen reader.
    QString action_text() const;
    QString state_text() const;
    int pulse_alpha() const { return _pulse_alpha; }
    bool pulse_growing() const { return _pulse_growing; }
    bool is_pulsing() const { return _pulse_timer.isActive(); }
    int pulse_interval() const { return _pulse_timer.interval(); }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private Q_SLOTS:
    void _on_pulse_tick();

private:
    // The state as it is drawn: an unknown one is drawn as "disconnected".
    const QString &_drawn_state() const;
    const Colors &_colors() const;
    const QPixmap &_body();
    const QPixmap &_halo(const QColor &colour);
    static QPixmap _blank_image(const QSize &size, qreal ratio);
    void _paint_body(QPainter &painter, const QPointF &centre) const;

    QString _state = QStringLiteral("disconnected");
    int _pulse_alpha = 0;
    bool _pulse_growing = true;
    QTimer _pulse_timer;
    // Everything but the halo, drawn once per look: a pulse tick then only blends the halo and
    // this image instead of drawing the gradients again.
    QPixmap _body_cache;
    const Colors *_body_colors = nullptr;
    // The halo at full strength; each tick draws it at the pulse's opacity.
    QPixmap _halo_cache;
    QColor _halo_colour;
};
