#pragma once

#include "ui/payment/PaymentWatch.h"

#include <QDialog>

class QLabel;
class QPushButton;

// What the two payment dialogs share: while one is shown, its order is checked by itself
// (PaymentWatch), and its confirm button asks at once. A paid order accepts the dialog, and
// only that does; an unpaid order or a failed query keeps it open with a line that says so.
// "取消", Escape and the window's close button reject it and check nothing.
class PayCheckDialog : public QDialog
{
    Q_OBJECT
public:
    QPushButton *confirm_button() const { return _confirm; }
    // Hidden until there is something to say.
    QLabel *status_line() const { return _status; }
    const PaymentWatch &watch() const { return *_watch; }

    void done(int result) override;

protected:
    PayCheckDialog(const QString &trade_no, PaymentWatch::Pacing pacing, QWidget *parent);

    // The derived dialog places both in its layout.
    void set_confirm_button(QPushButton *button);
    QLabel *make_status_line();

    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void _on_confirm();
    void _on_answered(PaymentWatch::Outcome outcome, bool asked);
    void _on_gave_up();
    void _show_unpaid();
    void _show_failed();

private:
    enum class Tone
    {
        Quiet,
        Notice,
        Fault
    };

    void _set_status(const QString &text, Tone tone);
    void _set_checking(bool checking);

    PaymentWatch *const _watch;
    QPushButton *_confirm = nullptr;
    QLabel *_status = nullptr;
};
