#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QrImageLoader;

// Shows a payment text as a QR code fetched from the QR image service. The download starts
// when the dialog is built; an answer that comes after the dialog was closed is dropped.
// "我已完成支付" accepts, "取消" rejects.
class QrPayDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QrPayDialog(const QString &content, QWidget *parent = nullptr);

    const QString &content() const { return _content; }
    QLabel *image_area() const { return _image; }
    // The QR code on show; null while loading, after a failure or for bytes that were no image.
    QPixmap image() const;

    void _load_qr();
    void done(int result) override;

private:
    void _on_qr_loaded(int status, const QByteArray &body);
    void _on_qr_failed();

    const QString _content;
    QLabel *_image;
    QrImageLoader *_loader = nullptr;
    bool _closed = false;
};
