#include "ui/pages/LoginPage.h"

#include "api/ApiClient.h"
#include "session/LoginAnswer.h"
#include "session/SessionManager.h"
#include "ui/widgets/Assets.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/WarmGradient.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int COOLDOWN_SECONDS = 60;
constexpr char COLOR_SUCCESS[] = "#27AE60";
constexpr char COLOR_ERROR[] = "#E74C3C";
constexpr char SEND_CODE_TEXT[] = "发送验证码";
constexpr char LOGIN_TEXT[] = "登录";

// The only test made on an address: the service validates the rest.
bool looks_like_email(const QString &email)
{
    return !email.isEmpty() && email.contains(QLatin1Char('@'));
}

QString login_error_text(int code)
{
    switch (code) {
    case 401:
        return QStringLiteral("当前账号已达到登录设备上限，请先删除设备");
    case 404:
        return QStringLiteral("验证码错误");
    case 410:
        return QStringLiteral("账号不存在，请先绑定邮箱");
    default:
        return QStringLiteral("登录失败，请重试（%1）").arg(code);
    }
}

QLabel *make_text(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

void set_font(QWidget *widget, int points, bool bold)
{
    QFont font = widget->font();
    font.setPointSize(points);
    font.setBold(bold);
    widget->setFont(font);
}

QPushButton *make_button(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit *make_input(const QString &placeholder, const QString &object_name, const QString &style,
                      QWidget *parent)
{
    auto *input = new QLineEdit(parent);
    input->setObjectName(object_name);
    input->setPlaceholderText(placeholder);
    input->setFixedHeight(40);
    input->setStyleSheet(style);
    return input;
}

} // namespace

LoginPage::LoginPage(SessionManager *session, QWidget *parent)
    : QWidget(parent), _session(session), _cooldown_timer(new QTimer(this))
{
    _cooldown_timer->setObjectName(QStringLiteral("cooldownTimer"));
    connect(_cooldown_timer, &QTimer::timeout, this, &LoginPage::_on_cooldown_tick);
    _build_ui();
    set_switch_mode(false);
}

void LoginPage::_build_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(0);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *top_bar = new QHBoxLayout;
    top_bar->setContentsMargins(0, 0, 0, 0);
    _back_btn = make_button(QStringLiteral("◀ 返回"), QStringLiteral("backButton"), this);
    _back_btn->setFixedHeight(32);
    _back_btn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; "
                                            "border: none; font-size: 13px; font-weight: bold; "
                                            "padding: 0px 4px; }"
                                            "QPushButton:hover { color: #5C3D11; }")
                                 .arg(widgets::C_DARK_BROWN));
    connect(_back_btn, &QPushButton::clicked, this, &LoginPage::_on_back);
    top_bar->addWidget(_back_btn);
    top_bar->addStretch();
    layout->addLayout(top_bar);

    layout->addWidget(widgets::make_icon_label(QStringLiteral("icon.png"), 72,
                                               QString::fromUtf8(widgets::MASCOT_EMOJI), this),
                      0, Qt::AlignHCenter);
    layout->addSpacing(2);

    auto *name = make_text(QStringLiteral("塔维洛"),
                           QStringLiteral("color: %1;").arg(widgets::C_DARK_BROWN), this);
    set_font(name, 18, true);
    layout->addWidget(name);
    layout->addWidget(make_text(QStringLiteral("安全 · 快速 · 稳定"),
                                QStringLiteral("color: #7A5C30; font-size: 13px; margin-top: 2px;"),
                                this));
    layout->addSpacing(12);
    layout->addWidget(_build_card());
    layout->addSpacing(10);

    _guest_btn = make_button(QStringLiteral("以游客模式继续"), QStringLiteral("guestButton"), this);
    _guest_btn->setFixedHeight(36);
    _guest_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; "
                       "border: 1.5px solid %1; border-radius: 10px; font-size: 13px; "
                       "font-weight: normal; }"
                       "QPushButton:hover { background: rgba(61,34,0,0.08); }")
            .arg(widgets::C_DARK_BROWN));
    connect(_guest_btn, &QPushButton::clicked, this, &LoginPage::_on_guest_login);
    layout->addWidget(_guest_btn);
}

QWidget *LoginPage::_build_card()
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#loginCard { background: white; border-radius: 18px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 50));
    card->setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("邮箱登录"), card);
    set_font(title, 15, true);
    title->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(widgets::C_DARK_BROWN));
    layout->addWidget(title);

    _email_input = make_input(QStringLiteral("请输入邮箱地址"), QStringLiteral("emailInput"),
                              _input_style(), card);
    _email_input->setAccessibleName(QStringLiteral("邮箱地址"));
    layout->addWidget(_email_input);

    auto *code_row = new QHBoxLayout;
    code_row->setSpacing(10);
    _code_input = make_input(QStringLiteral("请输入验证码"), QStringLiteral("codeInput"),
                             _input_style(), card);
    _code_input->setAccessibleName(QStringLiteral("验证码"));
    connect(_code_input, &QLineEdit::returnPressed, this, [this] {
        if (_login_btn->isEnabled())
            _on_login();
    });
    code_row->addWidget(_code_input);
    _send_code_btn =
        make_button(QString::fromUtf8(SEND_CODE_TEXT), QStringLiteral("sendCodeButton"), card);
    _send_code_btn->setFixedSize(100, 40);
    _send_code_btn->setStyleSheet(_send_btn_style());
    connect(_send_code_btn, &QPushButton::clicked, this, &LoginPage::_on_send_code);
    code_row->addWidget(_send_code_btn);
    layout->addLayout(code_row);

    _login_btn = make_button(QString::fromUtf8(LOGIN_TEXT), QStringLiteral("loginButton"), card);
    _login_btn->setFixedHeight(44);
    set_font(_login_btn, 13, true);
    _login_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                       "border-radius: 12px; font-size: 14px; font-weight: bold; }"
                       "QPushButton:hover { background: #5C3D11; }"
                       "QPushButton:pressed { background: #2A1600; }"
                       "QPushButton:disabled { background: #BBA880; color: #F5F5F5; }")
            .arg(widgets::C_DARK_BROWN));
    connect(_login_btn, &QPushButton::clicked, this, &LoginPage::_on_login);
    layout->addWidget(_login_btn);

    _status_label = new QLabel(card);
    _status_label->setObjectName(QStringLiteral("statusLabel"));
    _status_label->setAlignment(Qt::AlignCenter);
    _status_label->setWordWrap(true);
    layout->addWidget(_status_label);
    _show_status(QString());
    return card;
}

QString LoginPage::_input_style()
{
    return QStringLiteral("QLineEdit { background: #F8F4EE; color: #3D2200; "
                          "border: 1px solid #DDD0B0; border-radius: 8px; padding: 0px 12px; "
                          "font-size: 13px; }"
                          "QLineEdit:focus { border: 1.5px solid #E8A020; }");
}

QString LoginPage::_send_btn_style()
{
    return QStringLiteral("QPushButton { background: #FFE08A; color: #3D2200; "
                          "border: 1px solid #E8A020; border-radius: 8px; font-size: 12px; "
                          "font-weight: bold; }"
                          "QPushButton:hover { background: #FFD060; }"
                          "QPushButton:disabled { background: #F0E0B0; color: #BBA880; }");
}

void LoginPage::paintEvent(QPaintEvent * /*event*/)
{
    widgets::paint_warm_gradient(this);
}

void LoginPage::_show_status(const QString &text, bool success)
{
    _status_label->setText(text);
    _status_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: "
                                                "transparent;")
                                     .arg(success ? COLOR_SUCCESS : COLOR_ERROR));
}

void LoginPage::_set_loading(bool loading)
{
    // One login at a time: a second one would create a second account or race the first.
    _login_btn->setEnabled(!loading);
    _login_btn->setText(loading ? QStringLiteral("登录中...") : QString::fromUtf8(LOGIN_TEXT));
    _guest_btn->setEnabled(!loading);
}

template <typename Handler> auto LoginPage::_unless_reset(Handler handler)
{
    return [this, resets = _resets, handler = std::move(handler)](auto &&...args) {
        if (resets == _resets)
            handler(std::forward<decltype(args)>(args)...);
    };
}

void LoginPage::_on_back()
{
    // Leaving the page abandons whatever it was doing: a login finishing later must not
    // replace the session the user went back to.
    reset();
    Q_EMIT back_requested();
}

void LoginPage::_on_send_code()
{
    const QString email = _email_input->text().trimmed();
    if (!looks_like_email(email)) {
        _show_status(QStringLiteral("请输入有效的邮箱地址"));
        return;
    }
    _send_code_btn->setEnabled(false);
    _show_status(QStringLiteral("发送中..."));
    _workers.start([email] { return api::post_send_verify_code(email, QStringLiteral("login")); },
                   _unless_reset([this](const Json &) {
                       _show_status(QStringLiteral("✓ 验证码已发送，请查收邮件"), true);
                       _start_cooldown(COOLDOWN_SECONDS);
                   }),
                   _unless_reset([this](int code, const QString &) {
                       _show_status(code == 429 ? QStringLiteral("发送频率过高，请稍后再试")
                                                : QStringLiteral("发送失败（%1）").arg(code));
                       _send_code_btn->setEnabled(true);
                   }));
}

void LoginPage::_start_cooldown(int secs)
{
    _cooldown_left = secs;
    _send_code_btn->setEnabled(false);
    _cooldown_timer->start(1000);
}

void LoginPage::_on_cooldown_tick()
{
    --_cooldown_left;
    if (_cooldown_left <= 0) {
        _cooldown_timer->stop();
        _send_code_btn->setText(QString::fromUtf8(SEND_CODE_TEXT));
        _send_code_btn->setEnabled(true);
        return;
    }
    _send_code_btn->setText(QStringLiteral("%1s").arg(_cooldown_left));
}

void LoginPage::_on_login()
{
    const QString email = _email_input->text().trimmed();
    const QString code = _code_input->text().trimmed();
    if (!looks_like_email(email)) {
        _show_status(QStringLiteral("请输入有效的邮箱地址"));
        return;
    }
    if (code.isEmpty()) {
        _show_status(QStringLiteral("请输入验证码"));
        return;
    }
    _set_loading(true);
    _workers.start([email, code] { return api::post_login_email(email, code); },
                   _unless_reset([this](const Json &body) {
                       _continue_with_token(body, QStringLiteral("登录失败：Token 为空"));
                   }),
                   _unless_reset([this](int code, const QString &) {
                       _set_loading(false);
                       _show_status(login_error_text(code));
                   }));
}

void LoginPage::_on_guest_login()
{
    _set_loading(true);
    _show_status(QStringLiteral("正在创建游客账号..."));
    _workers.start([] { return api::post_guest(); }, _unless_reset([this](const Json &body) {
                       _continue_with_token(body, QStringLiteral("游客登录失败"));
                   }),
                   _unless_reset([this](int code, const QString &) {
                       _set_loading(false);
                       _show_status(QStringLiteral("游客登录失败（%1）").arg(code));
                   }));
}

void LoginPage::_continue_with_token(const Json &body, const QString &missing_token_text)
{
    const QString token = login_answer::token_of(body);
    if (token.isEmpty()) {
        _set_loading(false);
        _show_status(missing_token_text);
        return;
    }
    // The new token stays with this login until the session is saved: handing it to the
    // service client now would let the old session's refreshes run as the new account.
    _workers.start([token] { return api::get_me_for(token); },
                   _unless_reset([this, token](const Json &me) { _finalize_login(token, me); }),
                   _unless_reset([this, token](int, const QString &) {
                       _finalize_login(token, Json::object());
                   }));
}

void LoginPage::_finalize_login(const QString &token, const Json &me_data)
{
    // A failed write is logged by the store; the login still holds for this run.
    _session->save_from_login(token, me_data);
    _set_loading(false);
    const bool show_welcome = login_answer::free_vip_due(me_data);
    const bool is_bind = login_answer::is_bound(me_data);
    if (show_welcome)
        _claim_vip_async(token);
    Q_EMIT login_success(show_welcome, is_bind);
}

void LoginPage::_claim_vip_async(const QString &token)
{
    _workers.start([token] { return api::patch_claim_vip_for(token); },
                   [this](const Json &) { Q_EMIT free_vip_claimed(); }, nullptr);
}

void LoginPage::reset()
{
    ++_resets;
    _email_input->clear();
    _code_input->clear();
    _status_label->clear();
    _set_loading(false);
    _cooldown_timer->stop();
    _cooldown_left = 0;
    _send_code_btn->setText(QString::fromUtf8(SEND_CODE_TEXT));
    _send_code_btn->setEnabled(true);
    _guest_btn->setVisible(true);
}

void LoginPage::set_switch_mode(bool enabled)
{
    _back_btn->setVisible(enabled);
    _guest_btn->setVisible(!enabled);
}
