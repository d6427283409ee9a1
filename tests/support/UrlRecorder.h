#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes the desktop's URL opening (QDesktopServices::openUrl) for the given schemes while it
// lives, so that nothing reaches a real browser; records each URL instead.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    explicit UrlRecorder(const QStringList &schemes = {"http", "https"});
    ~UrlRecorder() override;

    const QList<QUrl> &opened() const { return _opened; }

public Q_SLOTS:
    void open(const QUrl &url);

private:
    QStringList _schemes;
    QList<QUrl> _opened;
};
