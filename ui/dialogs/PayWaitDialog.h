#pragma once

#include "ui/payment/PayCheckDialog.h"

// Shown while the payment page is open in the browser. The order `trade_no` is checked while
// it is open; "已完成支付" checks at once, "取消" rejects.
class PayWaitDialog : public PayCheckDialog
{
    Q_OBJECT
public:
    explicit PayWaitDialog(const QString &trade_no, QWidget *parent = nullptr,
                           PaymentWatch::Pacing pacing = {});
};
