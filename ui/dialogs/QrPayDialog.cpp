#include "ui/dialogs/QrPayDialog.h"

#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/QrImageLoader.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int IMAGE_SIZE = 200;

} // namespace

QrPayDialog::QrPayDialog(const QString &content, const QString &trade_no, QWidget *parent,
                         PaymentWatch::Pacing pacing)
    : PayCheckDialog(trade_no, pacing, parent), _content(content)
{
    setWindowTitle(QStringLiteral("扫码支付"));
    setFixedSize(260, 360);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignCenter);

    auto *heading = new QLabel(QStringLiteral("扫码支付"), this);
    QFont font = heading->font();
    font.setPointSize(13);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(widgets::DIALOG_TEXT)));
    layout->addWidget(heading, 0, Qt::AlignCenter);

    _image = new QLabel(QStringLiteral("二维码加载中..."), this);
    _image->setFixedSize(IMAGE_SIZE, IMAGE_SIZE);
    _image->setAlignment(Qt::AlignCenter);
    _image->setStyleSheet(QStringLiteral(
        "background: #142035; border-radius: 10px; color: #6B8EAE; font-size: 12px;"));
    layout->addWidget(_image, 0, Qt::AlignCenter);

    auto *hint = new QLabel(QStringLiteral("请使用微信/支付宝扫码支付"), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: #6B8EAE; font-size: 11px;"));
    layout->addWidget(hint, 0, Qt::AlignCenter);
    layout->addWidget(make_status_line());

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *paid =
        buttons->addButton(QStringLiteral("我已完成支付"), QDialogButtonBox::AcceptRole);
    // No button becomes the default by taking the focus (see showEvent).
    for (QPushButton *button :
         {paid, buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)})
        button->setAutoDefault(false);
    // The box's accept would close the dialog: the button checks the order instead.
    set_confirm_button(paid);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 0, Qt::AlignCenter);

    _load_qr();
}

QrPayDialog::~QrPayDialog()
{
    // The loader's answers to this dialog go with it; the thread only has to stop soon.
    if (_loader)
        _loader->cancel();
}

void QrPayDialog::showEvent(QShowEvent *event)
{
    PayCheckDialog::showEvent(event);
    // The button box has just made its accept button the default. Only a press checks the
    // order: no button is the default.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setDefault(false);
}

QPixmap QrPayDialog::image() const
{
    // By value in Qt 6, and in Qt 5.15 once its deprecated pointer form is switched off.
    return _image->pixmap();
}

void QrPayDialog::_load_qr()
{
    // Not a child of the dialog: deleting a running thread would have to wait for it.
    _loader = new QrImageLoader(_content, QrImageLoader::TIMEOUT_MS);
    connect(_loader, &QrImageLoader::loaded, this, &QrPayDialog::_on_qr_loaded);
    connect(_loader, &QrImageLoader::failed, this, &QrPayDialog::_on_qr_failed);
    connect(_loader, &QThread::finished, _loader, &QObject::deleteLater);
    _loader->start();
}

void QrPayDialog::done(int result)
{
    // Nothing that arrives from now on may change the dialog.
    _closed = true;
    if (_loader)
        _loader->cancel();
    PayCheckDialog::done(result);
}

void QrPayDialog::_on_qr_loaded(int status, const QByteArray &body)
{
    if (_closed || status != 200)
        return;
    // Only a PNG: the QR service draws nothing else, and other formats bring decoders that
    // have no business with a payment code.
    static const QByteArray PNG_SIGNATURE = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    const QImage image = body.startsWith(PNG_SIGNATURE) ? QImage::fromData(body, "PNG") : QImage();
    if (image.isNull()) {
        _image->clear();
        return;
    }
    _image->setPixmap(QPixmap::fromImage(image).scaled(
        IMAGE_SIZE, IMAGE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void QrPayDialog::_on_qr_failed()
{
    if (_closed)
        return;
    _image->setText(QStringLiteral("二维码加载失败"));
}
