/*
 * Decides when to check the geo data and runs each check on a thread of its own, one at a time.
 * The timer and a newly connected tunnel both lead to check, which applies the waiting rules,
 * fills in a request and starts the thread. The outcome is queued back to this object's thread,
 * where _on_done records it and emits finished. The running update holds pointers to _abort and
 * _cancel, so both must outlive the thread.
 */
#include "tunnel/geoupdate/GeoUpdater.h"

#include "api/DeploymentSettings.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/geo/UpdatedPairs.h"

#include <QThread>

GeoUpdater::GeoUpdater(VpnManager *vpn, QObject *parent) : QObject(parent), _vpn(vpn)
{
    // Receivers that queue or record `finished` (Qt 5 looks the type up by name).
    qRegisterMetaType<geo_update::Outcome::Kind>("geo_update::Outcome::Kind");
    // start() arms the timer with the first delay; from the first timeout on it runs at the
    // regular interval. A tick is only an occasion to ask, as check decides whether an update is
    // due.
    connect(&_timer, &QTimer::timeout, this, [this] {
        _timer.setInterval(CHECK_EVERY_MS);
        check();
    });
    connect(_vpn, &VpnManager::state_changed, this, [this](const QString &state, const QString &) {
        if (state == QLatin1String("CONNECTED"))
            check();
    });
}

GeoUpdater::~GeoUpdater()
{
    // The thread's code uses this object and its _abort, so it must have ended before the members
    // are destroyed.
    stop();
}

void GeoUpdater::start()
{
    if (api::settings::geo_url().isEmpty())
        return;
    _timer.start(FIRST_CHECK_MS);
}

bool GeoUpdater::due(const std::optional<QDateTime> &last, const QDateTime &now)
{
    // A last check in the future means a clock that was wrong then, or is now.
    return !last || now < *last || last->secsTo(now) >= INTERVAL_SECS;
}

void GeoUpdater::check()
{
    const QString base_url = api::settings::geo_url();
    // _thread stays set until the update has been reaped, so a trigger that comes during an update
    // is dropped, not queued.
    if (base_url.isEmpty() || _thread)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // This hold after an unreachable service lives in memory only and is gone after a restart. A
    // clock set back to before the failure lifts it, so that it cannot last longer than meant.
    if (_unreached_at && _unreached_at->secsTo(now) < UNREACHED_RETRY_SECS && now >= *_unreached_at)
        return;
    const geo::UpdatedPairs pairs(xray::updated_pairs_dir());
    if (!due(pairs.last_check(), now))
        return;

    geo_update::Request request;
    request.base_url = base_url;
    // While connected, the service is asked through the tunnel, its name resolved beyond it.
    request.proxy = _vpn->state() == VpnState::CONNECTED
                        ? QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"),
                                        quint16(xray::SOCKS5_PORT))
                        : QNetworkProxy(QNetworkProxy::NoProxy);
    request.xray_bin = ConnectWorker::_find_xray_binary();
    request.config_dir = xray::xray_data_dir();
    request.places = xray::geo_places();
    request.abort = &_abort;
    // No thread is running at this point, so clearing a flag left by an earlier stop cannot revive
    // an update that was told to end.
    _abort = false;
    _cancel = std::make_unique<api::RequestCancel>();
    qCInfo(lcVpn).noquote() << QStringLiteral("Geo data: checking for an update at ") + base_url;
    // pairs and request are copied into the thread, but cancel and request.abort still point into
    // this object. The outcome is posted rather than handled here because _thread and
    // _unreached_at are used without a lock on the object's own thread.
    _thread.reset(QThread::create([this, pairs, request, cancel = _cancel.get()] {
        const api::CancelScope scope(*cancel);
        const geo_update::Outcome outcome = geo_update::run(pairs, request);
        QMetaObject::invokeMethod(
            this, [this, outcome] { _on_done(outcome); }, Qt::QueuedConnection);
    }));
    _thread->setObjectName(QStringLiteral("geo-update"));
    _thread->start();
}

void GeoUpdater::stop(int wait_ms)
{
    if (!_thread)
        return;
    _abort = true;
    _cancel->cancel();
    // A negative wait has no limit. When a limited wait runs out, the thread and _cancel are kept,
    // and a later stop, wait_for_end or _on_done reaps them.
    const bool ended = wait_ms < 0 ? _thread->wait() : _thread->wait(QDeadlineTimer(wait_ms));
    if (ended)
        _reap();
}

bool GeoUpdater::wait_for_end(QDeadlineTimer deadline)
{
    if (!_thread)
        return true;
    if (!_thread->wait(deadline))
        return false;
    _reap();
    return true;
}

// The callers have waited for the thread to end before they come here.
void GeoUpdater::_reap()
{
    _thread.reset();
    // Only now: the update's requests look at it until their thread has ended.
    _cancel.reset();
}

// Runs from the event loop, so it can arrive after stop or wait_for_end has reaped the thread;
// with no thread set, the outcome is dropped and finished is not emitted.
void GeoUpdater::_on_done(const geo_update::Outcome &outcome)
{
    if (!_thread)
        return; // stopped meanwhile
    _thread->wait();
    _reap();
    // Reached when a limited stop ran out of time and the update ended by itself later.
    if (_abort)
        return; // what an update that was stopped found is not taken
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A failure after an answer, such as a wrong digest, is noted as a check and waits the full
    // interval. Only a service that did not answer starts the UNREACHED_RETRY_SECS hold. Skipped
    // sets neither, so the next trigger looks again.
    if (outcome.answered) {
        _unreached_at.reset();
        QString error;
        if (!geo::UpdatedPairs(xray::updated_pairs_dir()).note_check(now, &error))
            qCWarning(lcVpn).noquote() << QStringLiteral("Geo data: ") + error;
    } else if (outcome.kind == geo_update::Outcome::Kind::Failed) {
        _unreached_at = now;
    }
    switch (outcome.kind) {
    case geo_update::Outcome::Kind::Installed:
        qCInfo(lcVpn).noquote() << QStringLiteral("Geo data: updated; the new pair is in ") +
                                       outcome.detail;
        break;
    case geo_update::Outcome::Kind::Unchanged:
    case geo_update::Outcome::Kind::Skipped:
        qCInfo(lcVpn).noquote() << QStringLiteral("Geo data: no update (%1)").arg(outcome.detail);
        break;
    case geo_update::Outcome::Kind::Failed:
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Geo data: update failed, the pair in use stays: ") + outcome.detail;
        break;
    }
    Q_EMIT finished(outcome.kind, outcome.detail);
}
