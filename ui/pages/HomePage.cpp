#include "ui/pages/HomePage.h"

#include "session/SessionManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/widgets/Assets.h"
#include "ui/widgets/FitLabel.h"
#include "ui/widgets/Flags.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/PressableFrame.h"
#include "ui/widgets/Shadow.h"

#include <QAccessible>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char SMART_NAME[] = "智能选择";
constexpr char SMART_IMAGE[] = "network.png";
constexpr char SMART_FALLBACK[] = "📍";
constexpr char ZERO_TIME[] = "00 : 00 : 00";

struct StatusLook
{
    const char *text;
    const char *colour;
};

// Any state not listed shows the idle text in near-black instead of white. The returned pointers
// refer to constants, so they stay valid.
StatusLook status_look(const QString &state)
{
    if (state == QLatin1String("disconnected"))
        return {"点击加速", "#FFFFFF"};
    if (state == QLatin1String("connecting"))
        return {"连接中...", widgets::C_CONNECTING};
    if (state == QLatin1String("connected"))
        return {"已连接", widgets::C_CONNECTED};
    if (state == QLatin1String("error"))
        return {"连接失败", widgets::C_ERROR};
    return {"点击加速", "#1A1A1A"};
}

template <typename Label = QLabel>
Label *text_label(const QString &text, int point_size, bool bold, const QString &css,
                  QWidget *parent)
{
    auto *label = new Label(QString(), parent);
    // The node's name is its region code from the service when the region is unknown.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPointSize(point_size);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(css);
    return label;
}

QString colour_css(const QString &colour)
{
    return QStringLiteral("color: %1; background: transparent;").arg(colour);
}

// printf rounds to nearest with ties to even on the exact binary value.
QString fixed(double value, int decimals)
{
    // At most 63 characters are kept; snprintf cuts a longer number instead of overrunning the
    // buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return QString::fromLatin1(text);
}

// Pads to at least two digits and never cuts: 7 gives "07", 123 gives "123".
QString two_digits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

HomePage::HomePage(SessionManager *session, QWidget *parent) : QWidget(parent), _session(session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    layout->addWidget(_build_node_card());
    layout->addStretch(1);
    layout->addLayout(_build_power_column());
    layout->addStretch(1);
    layout->addLayout(_build_speed_row());

    // Only sets the pace; set_state starts and stops the timer.
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &HomePage::_on_timer_tick);
}

QFrame *HomePage::_build_node_card()
{
    // Any mouse button opens the node list.
    auto *card = new PressableFrame(Qt::AllButtons, this);
    // Kept in the field as a plain frame; the local pointer retains the type needed for the
    // PressableFrame calls below.
    _node_card = card;
    _node_card->setObjectName(QStringLiteral("nodeCard"));
    _node_card->setFixedHeight(60);
    _node_card->setCursor(Qt::PointingHandCursor);
    // The selector names this one object because QLabel is itself a QFrame: a bare QFrame rule
    // would also paint the labels inside the card.
    _node_card->setStyleSheet(
        QStringLiteral("QFrame#nodeCard { background: white; border-radius: 18px; }"
                       "QFrame#nodeCard:hover { background: #F8F8F8; }"));
    widgets::add_drop_shadow(_node_card, 15, 3, 30);
    card->set_focus_radius(18);
    card->setAccessibleDescription(QStringLiteral("当前线路，按下选择线路"));
    connect(card, &PressableFrame::activated, this, &HomePage::navigate_to_nodes);

    auto *row = new QHBoxLayout(_node_card);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);

    _node_flag = widgets::make_icon_label(QString::fromUtf8(SMART_IMAGE), 36,
                                          QString::fromUtf8(SMART_FALLBACK), _node_card);
    // The label's size also sets the size at which _show_node_flag asks for a flag image.
    _node_flag->setFixedWidth(44);
    row->addWidget(_node_flag);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    const QString dark = colour_css(QStringLiteral("#1A1A1A"));
    _node_name = text_label(QString::fromUtf8(SMART_NAME), 14, true, dark, _node_card);
    // The label has to exist before the card can be given it. Its later text changes are announced
    // by _announce_node_name.
    card->set_label(_node_name);
    column->addWidget(_node_name);
    auto *stars = new QLabel(QStringLiteral("★★★★★"), _node_card);
    stars->setStyleSheet(
        QStringLiteral("color: #FFB300; font-size: 11px; background: transparent;"));
    column->addWidget(stars);
    row->addLayout(column);
    row->addStretch();
    row->addWidget(text_label(QStringLiteral("›"), 20, true, dark, _node_card));
    return _node_card;
}

QLayout *HomePage::_build_power_column()
{
    auto *column = new QVBoxLayout;
    column->setSpacing(16);

    _power_btn = new PowerButton(this);
    connect(_power_btn, &PowerButton::clicked, this, &HomePage::_on_power_click);
    column->addWidget(_power_btn, 0, Qt::AlignHCenter);

    _status_label = text_label(QStringLiteral("点击加速"), 16, true,
                               colour_css(QStringLiteral("#FFFFFF")), this);
    _status_label->setAlignment(Qt::AlignCenter);
    column->addWidget(_status_label);

    // Starts at zero and changes only through set_state and the timer's ticks.
    _timer_label = text_label(QString::fromUtf8(ZERO_TIME), 26, false,
                              colour_css(QLatin1String(widgets::C_TEXT_SEC)), this);
    _timer_label->setAlignment(Qt::AlignCenter);
    _timer_label->setAccessibleDescription(QStringLiteral("已连接时长"));
    column->addWidget(_timer_label);
    return column;
}

QLayout *HomePage::_build_speed_row()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    _down_card = _make_speed_card(QStringLiteral("⏬"), QStringLiteral("下载"), "#6C72E0");
    _up_card = _make_speed_card(QStringLiteral("⏫"), QStringLiteral("上传"), "#3CD05B");
    // Both numbers are drawn at one size, the one at which the wider of them fits.
    _down_card.second->share_size_with(_up_card.second);
    row->addWidget(_down_card.first, 1);
    row->addWidget(_up_card.first, 1);
    return row;
}

// Returns the frame for the row layout together with its number label, which update_speed writes
// to later.
HomePage::SpeedCard HomePage::_make_speed_card(const QString &glyph, const QString &caption,
                                               const char *colour)
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("speedCard"));
    card->setFixedHeight(58);
    // The two cards split the row evenly, whatever their texts would like: a wide speed is
    // drawn smaller instead of widening its card.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    card->setStyleSheet(
        QStringLiteral("QFrame#speedCard { background: white; border-radius: 14px; }"));
    widgets::add_drop_shadow(card, 10, 2, 20);

    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 0, 14, 0);
    row->setAlignment(Qt::AlignCenter);

    auto *icon = text_label(glyph, 20, true, colour_css(QLatin1String(colour)), card);
    // At least as wide as the glyph, which fonts draw a few pixels wider or narrower.
    icon->ensurePolished();
    // The size hint counts only once the style and font are applied, hence the polish before it. A
    // glyph 31 pixels wide gets 31, one of 25 gets 28.
    icon->setFixedWidth(std::max(28, icon->sizeHint().width()));
    row->addWidget(icon);

    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    auto *caption_label = new QLabel(caption, card);
    caption_label->setStyleSheet(QStringLiteral(
        "color: #888888; font-size: 11px; font-weight: bold; background: transparent;"));
    column->addWidget(caption_label);
    // Wide speeds ("1024 KB/s") do not fit the card at 13 pt: the label then draws smaller.
    FitLabel *speed =
        text_label<FitLabel>(_fmt_speed(0), 13, true, colour_css(QStringLiteral("#1A1A1A")), card);
    // Built from the caption, giving "下载速度" or "上传速度", as the number alone does not tell which
    // direction it is.
    speed->setAccessibleDescription(caption + QStringLiteral("速度"));
    column->addWidget(speed);
    row->addLayout(column);
    return {card, speed};
}

void HomePage::set_nodes(const Json &nodes)
{
    // Anything but an array becomes an empty one, so that _on_power_click can rely on size and
    // index.
    _nodes = nodes.is_array() ? nodes : Json::array();
}

// The node is stored as given, even when null. Null and the smart node look the same on the card
// but differ on a click: for null _on_power_click picks a random node, while the smart node is
// sent on as it is.
void HomePage::set_selected_node(const Json &node)
{
    _selected_node = node;
    if (node.is_null() || widgets::is_smart_node(node)) {
        _show_smart_selection();
        return;
    }
    const QString tag = widgets::node_tag(node);
    _show_node_flag(tag);
    _node_name->setText(widgets::tag_to_name(tag));
    _announce_node_name();
}

// Has to follow each change of the name text. The event is raised for the card, not for the label
// inside it.
void HomePage::_announce_node_name()
{
    QAccessibleEvent event(_node_card, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void HomePage::_show_smart_selection()
{
    // Setting a pixmap replaces the label's text and setting a text replaces its pixmap, so
    // nothing of the previous flag remains. Without the image file the emoji stands in.
    if (const auto pixmap = widgets::load_pixmap(QString::fromUtf8(SMART_IMAGE))) {
        _node_flag->setScaledContents(true);
        _node_flag->setPixmap(*pixmap);
    } else {
        _node_flag->setText(QString::fromUtf8(SMART_FALLBACK));
    }
    _node_name->setText(QString::fromUtf8(SMART_NAME));
    _announce_node_name();
}

// Tries the ways to draw a flag in order: on macOS the emoji and nothing else, elsewhere the image
// for the tag, and letters when there is no image or it cannot be loaded.
void HomePage::_show_node_flag(const QString &tag)
{
    if (widgets::is_darwin()) {
        QFont font;
        font.setPointSize(22);
        _node_flag->setFont(font);
        _node_flag->setText(widgets::tag_to_flag(tag));
        return;
    }
    const QString file = widgets::tag_to_svg(tag);
    if (!file.isEmpty()) {
        // The pixel ratio is passed along with the size so that the flag can be drawn sharply on a
        // scaled screen.
        if (const auto pixmap =
                widgets::load_flag(file, _node_flag->size(), _node_flag->devicePixelRatioF())) {
            _node_flag->setScaledContents(true);
            _node_flag->setPixmap(*pixmap);
            return;
        }
    }
    widgets::show_flag_letters(_node_flag, tag);
}

// Brings button, status text and timer to the same state. The style sheet replaces the one from
// construction completely, which is why it repeats size and weight.
void HomePage::set_state(const QString &state)
{
    _power_btn->set_state(state);
    const StatusLook look = status_look(state);
    _status_label->setText(QString::fromUtf8(look.text));
    _status_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 16px; font-weight: bold; background: transparent;")
            .arg(QLatin1String(look.colour)));

    // Reset for every state, so a repeated "connected" starts counting from zero again.
    _connect_secs = 0;
    if (state == QLatin1String("connected")) {
        // The read-out keeps its text until the first tick.
        _timer.start();
        return;
    }
    // Every other state ends the count and puts the read-out back to zero.
    _timer.stop();
    _timer_label->setText(QString::fromUtf8(ZERO_TIME));
}

void HomePage::update_speed(double down_bps, double up_bps)
{
    _down_card.second->setText(_fmt_speed(down_bps));
    _up_card.second->setText(_fmt_speed(up_bps));
}

// Steps are 1024, and the unit is chosen before rounding. 1048575 is still below the MB limit, so
// it becomes 1023.999 and shows as "1024 KB/s"; 1572864 shows as "1.5 MB/s".
QString HomePage::_fmt_speed(double bps)
{
    constexpr double KIB = 1024.0;
    if (bps >= KIB * KIB)
        return fixed(bps / KIB / KIB, 1) + QStringLiteral(" MB/s");
    if (bps >= KIB)
        return fixed(bps / KIB, 0) + QStringLiteral(" KB/s");
    return fixed(bps, 0) + QStringLiteral(" B/s");
}

// 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and a rest of 5, so "01 : 02 : 05". Hours are
// not wrapped into days: 360000 seconds show as "100 : 00 : 00".
QString HomePage::_fmt_elapsed(qint64 seconds)
{
    return QStringLiteral("%1 : %2 : %3")
        .arg(two_digits(seconds / 3600), two_digits(seconds % 3600 / 60), two_digits(seconds % 60));
}

void HomePage::_on_timer_tick()
{
    // Raised before drawing, so the first tick, a second after connecting, shows one second.
    ++_connect_secs;
    _timer_label->setText(_fmt_elapsed(_connect_secs));
}

bool HomePage::_is_member() const
{
    // Without a session manager, or with nobody logged in, the user counts as no member.
    const UserSession *session = _session ? _session->session() : nullptr;
    return session && session->is_vip();
}

void HomePage::_on_power_click()
{
    const QString state = _power_btn->state();
    // Comes before the membership check, so a user whose membership has run out can still
    // disconnect or break off a connection attempt.
    if (state == QLatin1String("connected") || state == QLatin1String("connecting")) {
        Q_EMIT request_disconnect();
        return;
    }
    if (!_is_member()) {
        _show_vip_required_dialog();
        return;
    }
    // Works on a copy: a random pick serves this one attempt and leaves the selection, and the
    // card, unchanged.
    Json node = _selected_node;
    // bounded() excludes its limit, so five nodes give an index from 0 to 4. The check for an
    // empty list must stay, as at() throws when there is no element.
    if (node.is_null() && !_nodes.empty())
        node = _nodes.at(QRandomGenerator::global()->bounded(static_cast<quint32>(_nodes.size())));
    // Still null when nothing was selected and the list is empty; an empty object is refused as
    // well. Both end in the notice below.
    if (!node.is_null() && !node.empty()) {
        Q_EMIT request_connect(node);
        return;
    }
    widgets::show_message(this, QStringLiteral("提示"), QStringLiteral("暂无可用节点，请稍后重试"));
}

void HomePage::_show_vip_required_dialog()
{
    // Owned by the top-level window, so the dialog is destroyed with it, even while exec() is
    // running; the QPointer notices that.
    const QPointer<QDialog> dialog = make_vip_required_dialog(window());
    const int result = dialog->exec();
    // The owner may have gone (and taken the dialog with it) while the dialog was open.
    delete dialog.data();
    // exec() returns Rejected when the dialog was destroyed under it. The signal is then not
    // emitted, which matters because this page may have gone along with its window.
    if (result == QDialog::Accepted)
        Q_EMIT navigate_to_vip();
}

// Only builds the dialog: the caller runs and deletes it, and an accepted result means that the
// user wants to recharge.
QDialog *HomePage::make_vip_required_dialog(QWidget *owner)
{
    auto *dialog = new QDialog(owner);
    dialog->setWindowTitle(QStringLiteral("会员提示"));
    dialog->setFixedWidth(260);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setStyleSheet(widgets::DIALOG_CSS);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto *crown = text_label(QStringLiteral("👑"), 28, false,
                             QStringLiteral("background: transparent;"), dialog);
    crown->setAlignment(Qt::AlignCenter);
    layout->addWidget(crown);

    auto *message = new QLabel(QStringLiteral("您的会员已到期或未开通\n请先充值会员"), dialog);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setStyleSheet(
        QStringLiteral("color: #E3F2FD; font-size: 13px; background: transparent;"));
    layout->addWidget(message);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto *cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setFixedHeight(38);
    // Set on the button itself, so it wins over the shared sheet and makes this choice look
    // quieter than the one beside it.
    cancel->setStyleSheet(
        QStringLiteral("QPushButton { background: #1A2D45; color: #6B8EAE; border: none; "
                       "border-radius: 8px; font-size: 13px; font-weight: normal; }"
                       "QPushButton:hover { background: #2D4A6E; }"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *recharge = new QPushButton(QStringLiteral("去充值"), dialog);
    recharge->setFixedHeight(38);
    recharge->setStyleSheet(
        QStringLiteral("QPushButton { background: #2D2250; color: white; border: none; "
                       "border-radius: 8px; font-size: 13px; font-weight: bold; }"
                       "QPushButton:hover { background: #3D3070; }"
                       "QPushButton:pressed { background: #1E1638; }"));
    // Accepting only closes the dialog; _show_vip_required_dialog turns the result into
    // navigate_to_vip.
    connect(recharge, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(recharge);
    layout->addLayout(buttons);

    return dialog;
}
