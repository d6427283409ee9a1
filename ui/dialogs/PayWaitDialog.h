#pragma once

#include <QDialog>

// Shown while the payment page is open in the browser: "已完成支付" accepts, "取消" rejects.
class PayWaitDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PayWaitDialog(QWidget *parent = nullptr);
};
