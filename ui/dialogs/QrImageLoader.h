#pragma once

#include <QByteArray>
#include <QThread>
#include <QUrl>

#include <atomic>

// Fetches one QR-code image from the QR image service on a thread of its own. It only fetches
// bytes: `loaded` carries the final HTTP status (redirects followed) and the body, `failed` a
// time-out or transport failure. A body is read as it arrives and given up once it passes
// MAX_IMAGE_BYTES (no QR image comes near that): `loaded` then carries an empty body. Both reach
// receivers on the GUI thread queued. `cancel()` aborts the request as soon as the thread can take
// it; a cancelled load reports nothing. Destroying the loader cancels it and waits for the thread;
// an owner that must not wait leaves the loader to delete itself once finished.
class QrImageLoader : public QThread
{
    Q_OBJECT
public:
    static constexpr int TIMEOUT_MS = 10000;
    static constexpr qint64 MAX_IMAGE_BYTES = 1024 * 1024;

    explicit QrImageLoader(const QString &content, int timeout_ms = TIMEOUT_MS,
                           QObject *parent = nullptr);
    ~QrImageLoader() override;

    // The request for `content`: the service's address, the path "/v1/create-qr-code/" and
    // the query "size=240x240&data=" with the text percent-encoded as UTF-8 (only letters,
    // digits, "_", ".", "-", "~" and "/" stay as they are).
    static QUrl image_url(const QString &content);

    void cancel();

Q_SIGNALS:
    void loaded(int status, const QByteArray &body);
    void failed(const QString &description);
    // Carries `cancel()` to the request on the loader's thread.
    void abort_requested(QPrivateSignal);

protected:
    void run() override;

private:
    const QUrl _url;
    const int _timeout_ms;
    std::atomic<bool> _cancelled{false};
};
