#include "ui/payment/PayCheckDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace {

const QString CHECKING = QStringLiteral("正在查询支付结果...");
const QString UNPAID = QStringLiteral("尚未收到付款，到账后将自动更新");
const QString FAILED = QStringLiteral("支付结果查询失败，请稍后重试");
const QString GAVE_UP = QStringLiteral("自动查询已停止，付款后请点击按钮");

} // namespace

PayCheckDialog::PayCheckDialog(const QString &trade_no, PaymentWatch::Pacing pacing,
                               QWidget *parent)
    : QDialog(parent), _watch(new PaymentWatch(trade_no, pacing, this))
{
    connect(_watch, &PaymentWatch::answered, this, &PayCheckDialog::_on_answered);
    connect(_watch, &PaymentWatch::gave_up, this, &PayCheckDialog::_on_gave_up);
    // Logged out: there is no account left to pay for.
    connect(_watch, &PaymentWatch::account_left, this, &QDialog::reject);
}

void PayCheckDialog::set_confirm_button(QPushButton *button)
{
    _confirm = button;
    connect(button, &QPushButton::clicked, this, &PayCheckDialog::_on_confirm);
}

QLabel *PayCheckDialog::make_status_line()
{
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("payStatus"));
    _status->setTextFormat(Qt::PlainText);
    _status->setAlignment(Qt::AlignCenter);
    _status->setWordWrap(true);
    _status->hide();
    return _status;
}

void PayCheckDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        _watch->start();
}

void PayCheckDialog::done(int result)
{
    // Closed in any way: the service hears nothing more from this dialog.
    _watch->stop();
    QDialog::done(result);
}

void PayCheckDialog::_on_confirm()
{
    // An order the service gave no trade number cannot be asked about.
    if (!_watch->can_check()) {
        reject();
        return;
    }
    _set_checking(true);
    _set_status(CHECKING, Tone::Quiet);
    _watch->check_now();
}

void PayCheckDialog::_on_answered(PaymentWatch::Outcome outcome, bool asked)
{
    if (asked)
        _set_checking(false);
    // The checks by themselves say nothing until the user has asked; from then on, the line
    // follows their answers.
    const bool told = asked || !_status->text().isEmpty();
    switch (outcome) {
    case PaymentWatch::Outcome::Paid:
        accept();
        break;
    case PaymentWatch::Outcome::Unpaid:
        if (told)
            _show_unpaid();
        break;
    case PaymentWatch::Outcome::Failed:
        if (told)
            _show_failed();
        break;
    }
}

void PayCheckDialog::_on_gave_up()
{
    _set_status(GAVE_UP, Tone::Notice);
}

void PayCheckDialog::_show_unpaid()
{
    _set_status(UNPAID, Tone::Notice);
}

void PayCheckDialog::_show_failed()
{
    _set_status(FAILED, Tone::Fault);
}

void PayCheckDialog::_set_status(const QString &text, Tone tone)
{
    const char *color = tone == Tone::Fault    ? "#FF5370"
                        : tone == Tone::Notice ? "#FFCA50"
                                               : "#6B8EAE";
    _status->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                               .arg(QLatin1String(color)));
    _status->setText(text);
    _status->setVisible(!text.isEmpty());
    // Said again with the button, where the focus returns after the user's check.
    _confirm->setAccessibleDescription(text);
}

void PayCheckDialog::_set_checking(bool checking)
{
    // A disabled button hands the focus on, to "取消": a second key press must not cancel.
    // The dialog holds the focus meanwhile and gives it back.
    if (checking && focusWidget() == _confirm)
        setFocus(Qt::OtherFocusReason);
    _confirm->setEnabled(!checking);
    if (!checking && focusWidget() == this)
        _confirm->setFocus(Qt::OtherFocusReason);
}
