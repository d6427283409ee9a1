#pragma once

#include "ui/dialogs/QrImageLoader.h"
#include "ui/payment/PayCheckDialog.h"

#include <QPixmap>
#include <QPointer>

class QLabel;

// Shows a payment text as a QR code fetched from the QR image service. The download starts
// when the dialog is built; an answer that comes after the dialog was closed is dropped.
// Closing or destroying the dialog never waits for the download: its thread may be stuck where
// it cannot be cancelled (the system's proxy lookup), so it is left to end on its own and then
// deletes itself; it holds nothing of the dialog. The order `trade_no` is checked while the
// dialog is open; "我已完成支付" checks at once, "取消" rejects.
class QrPayDialog : public PayCheckDialog
{
    Q_OBJECT
public:
    QrPayDialog(const QString &content, const QString &trade_no, QWidget *parent = nullptr,
                PaymentWatch::Pacing pacing = {});
    ~QrPayDialog() override;

    const QString &content() const { return _content; }
    QLabel *image_area() const { return _image; }
    // The QR code on show; null while loading, after a failure or for bytes that were no image.
    QPixmap image() const;
    // The running download; null once it has ended and its answer has been delivered.
    QrImageLoader *loader() const { return _loader; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void _load_qr();

private:
    void _on_qr_loaded(int status, const QByteArray &body);
    void _on_qr_failed();

    const QString _content;
    QLabel *_image;
    QPointer<QrImageLoader> _loader;
    bool _closed = false;
};
