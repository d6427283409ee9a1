#pragma once

#include <QObject>
#include <QTimer>

// Keeps the core's two logs small while a tunnel is up: they record every address the user
// visits, and a connection may last for weeks. The core opens them for appending (O_APPEND), so
// a log cut to nothing in place simply goes on from its start, without a hole of zeros.
class CoreLogLimit : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MAX_BYTES = 8 * 1024 * 1024;
    static constexpr int CHECK_INTERVAL_MS = 2000;

    explicit CoreLogLimit(QObject *parent = nullptr, qint64 max_bytes = MAX_BYTES,
                          int interval_ms = CHECK_INTERVAL_MS);

    // Checks the logs every interval while `on`; call on the object's thread.
    void follow(bool on);
    bool following() const { return _timer.isActive(); }
    // Cuts every log that has grown beyond the limit; how many it cut.
    int check() const;

private:
    const qint64 _max_bytes;
    QTimer _timer;
};
