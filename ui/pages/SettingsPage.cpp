#include "ui/pages/SettingsPage.h"

#include "session/SessionManager.h"
#include "ui/dialogs/BindEmailDialog.h"
#include "ui/dialogs/DeviceDialog.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/pages/ConnectionGroup.h"
#include "ui/pages/MenuGroup.h"
#include "ui/pages/MenuRow.h"
#include "ui/pages/vip/VipCard.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/TextLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace {

constexpr char PAGE_BG[] = "#F2F4F7";

const QString ABOUT_TEXT = QStringLiteral(
    "塔维洛  版本 1.0.0\n"
    "\n"
    "安全 · 快速 · 稳定的 VPN 服务\n"
    "\n"
    "© 塔维洛 保留所有权利\n"
    "\n"
    "大陆地址数据取自 Debian 的 geoip-database，依 MaxMind GeoLite 开放数据许可使用：\n"
    "This product includes GeoLite data created by "
    "MaxMind, available from http://maxmind.com/");

// Runs a dialog that may outlive its closing (its service calls keep it alive); returns whether
// it was accepted, or nullopt when `guard` (the page) went away while it ran.
template <typename Dialog>
std::optional<bool> run_dialog(Dialog *dialog, const QPointer<QWidget> &guard)
{
    // exec() runs an event loop of its own, in which the dialog can be deleted, for instance along
    // with its parent. The pointer is then null and release() is skipped.
    const QPointer<Dialog> alive(dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (alive)
        alive->release();
    // With the page gone the caller must not touch its members, so this case is kept apart from a
    // plain rejection: nullopt here, false there.
    if (!guard)
        return std::nullopt;
    return accepted;
}

} // namespace

SettingsPage::SettingsPage(SessionManager *session, QWidget *parent)
    : QWidget(parent), _session(session)
{
    setObjectName(QStringLiteral("settingsPage"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The rule names the page's object name because style sheets also apply to child widgets,
    // which would otherwise take on the background.
    setStyleSheet(
        QStringLiteral("QWidget#settingsPage { background: %1; }").arg(QLatin1String(PAGE_BG)));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_header());

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content follow the width of the view, up to the maximum _build_content sets,
    // instead of keeping its own size hint.
    scroll->setWidgetResizable(true);
    // Its rows and buttons take the keyboard focus, and it scrolls to show them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }"
                                         "QScrollBar:vertical { width: 0px; }")
                              .arg(QLatin1String(PAGE_BG)));
    // The scroll area takes ownership of the content, which is why _build_content creates it
    // without a parent. This call also fills in the card and row pointers that refresh_ui
    // dereferences.
    scroll->setWidget(_build_content());
    // The stretch factor gives the scroll area all the height the 50-pixel header leaves.
    layout->addWidget(scroll, 1);
}

QWidget *SettingsPage::_build_header()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("settingsHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(50);
    header->setStyleSheet(
        QStringLiteral("QWidget#settingsHeader { background: %1; }").arg(QLatin1String(PAGE_BG)));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 20, 0);
    QLabel *title = widgets::make_text_label(QStringLiteral("设置"),
                                             QStringLiteral("color: #000000;"), 17, true, header);
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(title);
    return header;
}

QWidget *SettingsPage::_build_content()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(
        QStringLiteral("QWidget#settingsContent { background: %1; }").arg(QLatin1String(PAGE_BG)));
    content->setMaximumWidth(300);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(10, 8, 10, 16);
    column->setSpacing(10);

    _vip_card = new VipCard(content);
    connect(_vip_card, &VipCard::renew_clicked, this, &SettingsPage::open_vip);
    column->addWidget(_vip_card);

    auto *account = new MenuGroup(content);
    _bind_row = new MenuRow(QStringLiteral("✉"), QStringLiteral("绑定邮箱"),
                            QStringLiteral("绑定后可用邮箱登录"));
    connect(_bind_row, &MenuRow::clicked, this, &SettingsPage::_on_bind_email);
    account->add_row(_bind_row);
    _device_row = new MenuRow(QStringLiteral("💻"), QStringLiteral("设备管理"),
                              QStringLiteral("查看已登录设备"));
    connect(_device_row, &MenuRow::clicked, this, &SettingsPage::_on_device_manager);
    account->add_row(_device_row);
    column->addWidget(account);

    _connection = new ConnectionGroup(content);
    connect(_connection, &ConnectionGroup::routing_mode_changed, this,
            &SettingsPage::routing_mode_changed);
    column->addWidget(_connection);

    auto *about = new MenuGroup(content);
    auto *about_row = new MenuRow(QStringLiteral("ℹ"), QStringLiteral("关于塔维洛"),
                                  QStringLiteral("版本 1.0.0"));
    about_row->setObjectName(QStringLiteral("aboutRow"));
    connect(about_row, &MenuRow::clicked, this, &SettingsPage::_on_about);
    about->add_row(about_row);
    column->addWidget(about);

    column->addWidget(_build_switch_row());
    column->addStretch();
    return content;
}

QWidget *SettingsPage::_build_switch_row()
{
    auto *holder = new QWidget;
    // Having no selector, this rule reaches the button inside as well; there the button's own
    // style sheet takes precedence.
    holder->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(12);
    auto *button = new QPushButton(QStringLiteral("切换账号"), holder);
    button->setObjectName(QStringLiteral("switchAccountButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(40);
    // The single arg() call fills both %1 marks, so the text and the border share one colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1;"
                                         " border: 1.5px solid %1; border-radius: 10px;"
                                         " font-size: 13px; font-weight: bold; }"
                                         "QPushButton:hover { background: rgba(45,34,80,0.08); }")
                              .arg(QLatin1String(widgets::C_PURPLE)));
    // Connected signal to signal: the button's checked flag is dropped and switch_account goes out
    // without arguments.
    connect(button, &QPushButton::clicked, this, &SettingsPage::switch_account);
    row->addWidget(button);
    return holder;
}

void SettingsPage::refresh_ui()
{
    _connection->refresh();
    const UserSession *session = _session->session();
    if (!session) {
        _vip_card->update_info(QStringLiteral("未登录"), QStringLiteral("--"), false);
        return;
    }
    _vip_card->update_info(session->display_name(), session->vip_display(), session->is_vip());
    _bind_row->setVisible(session->email.isEmpty());
    _device_row->setVisible(!session->register_device.isEmpty() &&
                            session->register_device == _session->device_id());
}

void SettingsPage::_on_bind_email()
{
    // The page can be deleted while the dialog runs, so its survival is tracked from before the
    // dialog opens.
    const QPointer<QWidget> guard(this);
    const auto accepted = run_dialog(new BindEmailDialog(_session, this), guard);
    // A cancelled dialog (false) and a vanished page (nullopt) both come out as false here, so
    // refresh_ui runs only on a live page with something new to show.
    if (accepted.value_or(false))
        refresh_ui();
}

void SettingsPage::_on_device_manager()
{
    // has_value() asks only whether the page is still there, not how the dialog ended: a rejected
    // dialog gives an optional holding false, which still leads to a refresh.
    const QPointer<QWidget> guard(this);
    // However the dialog was closed, kicks may have changed the session meanwhile.
    if (run_dialog(new DeviceDialog(_session, window()), guard).has_value())
        refresh_ui();
}

QString SettingsPage::about_text()
{
    return ABOUT_TEXT;
}

void SettingsPage::_on_about()
{
    widgets::show_message(this, QStringLiteral("关于塔维洛"), ABOUT_TEXT);
}
