#pragma once

#include "api/RequestCancel.h"
#include "tunnel/geoupdate/GeoUpdate.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

class QThread;
class VpnManager;

// Keeps the geo data fresh when the deployment names an update (TARVELO_GEO_URL): at most once
// a week it runs an update (GeoUpdate) on a thread of its own, through the tunnel while it is
// connected and directly otherwise. A check comes a little after start-up, after each connect
// and every few hours; the week counts from the last time the service answered. The outcome is
// logged. Lives on the GUI thread.
class GeoUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 INTERVAL_SECS = 7 * 24 * 3600;
    // A service that could not be reached is asked again after this at the soonest.
    static constexpr qint64 UNREACHED_RETRY_SECS = 3600;
    static constexpr int FIRST_CHECK_MS = 30 * 1000;
    static constexpr int CHECK_EVERY_MS = 6 * 3600 * 1000;

    explicit GeoUpdater(VpnManager *vpn, QObject *parent = nullptr);
    // Stops an update under way.
    ~GeoUpdater() override;

    // Starts the checks; nothing happens without TARVELO_GEO_URL.
    void start();
    // Runs an update now when one is due and none runs.
    void check();
    // Aborts an update under way and waits at most `wait_ms` for its thread (-1: until it
    // ends). One that is still running then (stuck where no abort reaches, such as reading the
    // CA file) is waited for by wait_for_end(); nothing more of it is reported.
    void stop(int wait_ms = -1);
    // Whether no update runs any more by `deadline`.
    bool wait_for_end(QDeadlineTimer deadline);
    bool running() const { return _thread != nullptr; }

    // Whether an update is due at `now`, the last answer having come at `last`.
    static bool due(const std::optional<QDateTime> &last, const QDateTime &now);

Q_SIGNALS:
    // An update ended (GUI thread).
    void finished(geo_update::Outcome::Kind kind, const QString &detail);

private:
    void _on_done(const geo_update::Outcome &outcome);
    // The update's thread has ended: what it used goes.
    void _reap();

    VpnManager *const _vpn;
    QTimer _timer;
    std::unique_ptr<QThread> _thread;
    std::atomic_bool _abort{false};
    std::unique_ptr<api::RequestCancel> _cancel; // of the update under way
    std::optional<QDateTime> _unreached_at;
};
