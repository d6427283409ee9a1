/*
 * Lets the user request a code for an e-mail address and bind that address with it. Both requests
 * go through start_call(), which is given the request, a callback for success and one for an error
 * code. A successful send starts a countdown that keeps the send button disabled; a successful
 * bind writes the address to the session, if the account is still the same, and accepts the
 * dialog. The constructor sets an initial status colour that a later failed send relies on.
 */
#include "ui/dialogs/BindEmailDialog.h"

#include "api/ApiClient.h"
#include "session/SessionManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/widgets/TextLabel.h"
#include "ui/workers/AccountGuard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr char STATUS_ERROR[] = "#FF5370";
constexpr char STATUS_OK[] = "#27AE60";

// Turns the code of a failed bind into the line shown under the inputs. Codes without a text of
// their own keep their number, so 500 reads "绑定失败（500）".
QString bind_error_text(int code)
{
    switch (code) {
    case 409:
        return QStringLiteral("该邮箱已被其他账号绑定");
    case 404:
        return QStringLiteral("验证码错误或已过期");
    case 400:
        return QStringLiteral("请求参数错误，请重试");
    default:
        return QStringLiteral("绑定失败（%1）").arg(code);
    }
}

QLineEdit *make_input(const QString &placeholder, const QString &name, QWidget *parent)
{
    auto *input = new QLineEdit(parent);
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    input->setFixedHeight(44);
    return input;
}

} // namespace

// Builds the rows from top to bottom and leaves the timer stopped: it first runs when a code has
// been sent. _on_send() and _set_status() use the members made here without a null check, so each
// must exist before the user can click.
BindEmailDialog::BindEmailDialog(SessionManager *session, QWidget *parent)
    : WorkerDialog(parent), _session(session)
{
    setWindowTitle(QStringLiteral("绑定邮箱"));
    setFixedWidth(260);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    layout->addWidget(widgets::make_text_label(QStringLiteral("绑定邮箱"),
                                               QStringLiteral("color: #E3F2FD;"), 16, true, this));
    _email_input = make_input(QStringLiteral("请输入邮箱地址"), QStringLiteral("emailInput"), this);
    _email_input->setAccessibleName(QStringLiteral("邮箱地址"));
    layout->addWidget(_email_input);
    layout->addWidget(_build_code_row());

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("statusLabel"));
    // No text yet, but the colour matters: a failed send passes no colour, so a first failure is
    // red because of this line.
    _set_status(QString(), STATUS_ERROR);
    layout->addWidget(_status);
    layout->addWidget(_build_button_row());

    _cooldown_timer = new QTimer(this);
    _cooldown_timer->setObjectName(QStringLiteral("cooldownTimer"));
    // One tick is one second, the unit `_cooldown` is counted in.
    _cooldown_timer->setInterval(1000);
    connect(_cooldown_timer, &QTimer::timeout, this, &BindEmailDialog::_tick_cooldown);
}

QWidget *BindEmailDialog::_build_code_row()
{
    auto *holder = new QWidget(this);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    _code_input = make_input(QStringLiteral("验证码"), QStringLiteral("codeInput"), holder);
    _code_input->setAccessibleName(QStringLiteral("验证码"));
    // The stretch gives the input the width that the fixed 70 px button leaves.
    row->addWidget(_code_input, 1);
    _send_btn = new QPushButton(QStringLiteral("发送"), holder);
    _send_btn->setObjectName(QStringLiteral("sendButton"));
    _send_btn->setFixedSize(70, 44);
    connect(_send_btn, &QPushButton::clicked, this, &BindEmailDialog::_on_send);
    row->addWidget(_send_btn);
    return holder;
}

QWidget *BindEmailDialog::_build_button_row()
{
    auto *holder = new QWidget(this);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto *cancel = new QPushButton(QStringLiteral("取消"), holder);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setFixedHeight(40);
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton { background: #142035; color: #E3F2FD; border: 1px solid #2D4A6E;"
        " border-radius: 10px; font-size: 13px; font-weight: normal; }"
        "QPushButton:hover { background: #1A2D45; }"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Both buttons get the same stretch, to share the 202 px left in the row: 260 less two margins
    // of 24 and the gap of 10.
    row->addWidget(cancel, 1);

    auto *confirm = new QPushButton(QStringLiteral("确认绑定"), holder);
    confirm->setObjectName(QStringLiteral("bindButton"));
    confirm->setFixedHeight(40);
    confirm->setStyleSheet(QStringLiteral(
        "QPushButton { background: #2D2250; color: white; border: none; border-radius: 10px;"
        " font-size: 13px; font-weight: bold; }"
        "QPushButton:hover { background: #4A3B80; }"
        "QPushButton:pressed { background: #1E1638; }"));
    connect(confirm, &QPushButton::clicked, this, &BindEmailDialog::_on_bind);
    row->addWidget(confirm, 1);
    return holder;
}

// A null `color` changes the text alone and leaves the style of the previous call in place.
void BindEmailDialog::_set_status(const QString &text, const char *color)
{
    if (color) {
        _status->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                .arg(QLatin1String(color)));
    }
    _status->setText(text);
}

void BindEmailDialog::_on_send()
{
    // Surrounding blanks, as a pasted address often has, are cut before the check, so an input of
    // blanks alone sends nothing.
    const QString email = _email_input->text().trimmed();
    if (email.isEmpty())
        return;
    // Off while the request runs, so a second click cannot ask for another code. Success hands the
    // button over to the cooldown, and failure enables it again.
    _send_btn->setEnabled(false);
    start_call([email] { return api::post_send_verify_code(email, QStringLiteral("bound")); },
               [this](const Json &) { _start_cooldown(COOLDOWN_SECONDS); },
               [this](int code, const QString &) {
                   // The colour stays as it is: green after an earlier successful send.
                   _set_status(QStringLiteral("发送失败（%1）").arg(code), nullptr);
                   // No cooldown after a failure: the user can try again at once.
                   _send_btn->setEnabled(true);
               });
}

void BindEmailDialog::_start_cooldown(int seconds)
{
    // The button waits for the cooldown, however it was started.
    _send_btn->setEnabled(false);
    _set_status(QStringLiteral("验证码已发送"), STATUS_OK);
    // The label is not touched here, so it still reads "发送" for the first second.
    _cooldown = seconds;
    // Starting a timer that already runs restarts its interval, so a new cooldown begins with a
    // full second.
    _cooldown_timer->start();
}

// Runs once a second. With 60 to start from, the first tick shows "59s", the 59th shows "1s", and
// the 60th reaches 0, stops the timer and gives the button its text and its clicks back.
void BindEmailDialog::_tick_cooldown()
{
    --_cooldown;
    // The timer repeats by itself, so it has to be stopped here or the count would run on below
    // zero.
    if (_cooldown <= 0) {
        _cooldown_timer->stop();
        _send_btn->setText(QStringLiteral("发送"));
        _send_btn->setEnabled(true);
        return;
    }
    _send_btn->setText(QStringLiteral("%1s").arg(_cooldown));
}

void BindEmailDialog::_on_bind()
{
    // The inputs are read once and copied into the request. What the user types while it runs
    // changes neither the address that is bound nor the one stored afterwards.
    const QString email = _email_input->text().trimmed();
    const QString code = _code_input->text().trimmed();
    if (email.isEmpty() || code.isEmpty())
        return;
    // Taken before the request starts, so that it stands for the account that asked and not for
    // one logged in by the time the answer comes.
    const AccountGuard account;
    start_call([email, code] { return api::post_bind_email(email, code); },
               [this, email, account](const Json &) {
                   // Bound to an account that has been logged out meanwhile: the session logged
                   // in now is not that account's, but the bind is done and the dialog closes.
                   if (account.is_current())
                       _on_bind_ok(email);
                   else
                       _close_bound();
               },
               [this](int code, const QString &message) { _on_bind_error(code, message); });
}

void BindEmailDialog::_on_bind_ok(const QString &email)
{
    // Stored before the dialog is accepted, so whoever reacts to accepted() finds the new address.
    // The lambda holds `email` by reference and must therefore not be kept beyond this call.
    _session->change_session([&email](UserSession &session) { session.email = email; });
    _close_bound();
}

void BindEmailDialog::_close_bound()
{
    // A bind that ends after the dialog was closed is stored, but the dialog stays closed.
    if (isVisible())
        accept();
}

// The server's message is left out; the text depends on the code alone. The dialog stays open with
// both inputs as they were, so the user can correct them.
void BindEmailDialog::_on_bind_error(int code, const QString & /*message*/)
{
    _set_status(bind_error_text(code), STATUS_ERROR);
}
