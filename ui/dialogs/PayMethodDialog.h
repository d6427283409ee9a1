#pragma once

#include <QDialog>

class QPushButton;

// Asks how the user wants to pay. A click on a method stores it in `pay_type` and accepts;
// closing the window rejects and leaves `pay_type` empty.
class PayMethodDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PayMethodDialog(QWidget *parent = nullptr);

    QString pay_type; // "wxpay", "alipay" or empty

private Q_SLOTS:
    void _select(const QString &pay_type);

private:
    QPushButton *_add_method(const QString &text, const char *background, const QString &value);
};
