/*
 * Carries one update from request to outcome, in an order where each step must succeed before the
 * next. run first looks for a reason to do nothing, then fetches the list, compares it with the
 * pairs on disk, downloads and checks both files, stages them and has a trial core judge them
 * before they become current. Fetch remembers whether the service replied at all, and the outcome
 * passes that on so the caller can choose when to ask again.
 */
#include "tunnel/geoupdate/GeoUpdate.h"

#include "api/HttpTransport.h"
#include "tunnel/geo/UpdatedPairs.h"
#include "tunnel/geoupdate/GeoSums.h"
#include "tunnel/geoupdate/GeoTrial.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <optional>

namespace geo_update {
namespace {

constexpr int SILENCE_MS = 20000;
constexpr int CALL_LIMIT_MS = 5 * 60 * 1000;
const QString GEOIP = QLatin1String(geo::GEOIP_FILE);
const QString GEOSITE = QLatin1String(geo::GEOSITE_FILE);

// The default suits failures after the list has arrived, when the service has plainly answered.
// Only a failure to get the list itself passes Fetch's own record.
Outcome failed(const QString &detail, bool answered = true)
{
    return {Outcome::Kind::Failed, answered, detail};
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// An unopenable file gives an empty array, which equals no 32-byte digest and so counts as a
// mismatch.
QByteArray file_sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Whether the pair in `folder` is the one the list describes.
bool pair_matches(const QString &folder, const QMap<QString, QByteArray> &sums)
{
    if (folder.isEmpty())
        return false;
    const QDir dir(folder);
    // Both names must be in the list: value() gives an empty array for a missing name, which would
    // equal the empty hash of an unreadable file. run checks this before calling.
    return file_sha256(dir.filePath(GEOIP)) == sums.value(GEOIP) &&
           file_sha256(dir.filePath(GEOSITE)) == sums.value(GEOSITE);
}

class Fetch
{
public:
    explicit Fetch(const Request &request)
        : _base(request.base_url.endsWith(QLatin1Char('/')) ? request.base_url
                                                            : request.base_url + '/'),
          _transport(SILENCE_MS, CALL_LIMIT_MS)
    {
        _transport.set_proxy(request.proxy);
    }

    // The file's bytes, or nullopt with *why set.
    std::optional<QByteArray> get(const QString &name, qint64 cap, QString *why)
    {
        _transport.set_max_answer_bytes(cap);
        const api::HttpReply reply = _transport.get(_base + name, {});
        if (reply.status != 200) {
            *why = reply.status < 0
                       ? QStringLiteral("%1: %2").arg(name, QString::fromUtf8(reply.body))
                       : QStringLiteral("%1: HTTP %2").arg(name).arg(reply.status);
            // A 404 fails the call but still counts as an answer; a negative status does not. An
            // earlier answer is never unset.
            _answered = _answered || reply.status > 0;
            return std::nullopt;
        }
        _answered = true;
        return reply.body;
    }

    bool answered() const { return _answered; }

private:
    const QString _base;
    api::HttpTransport _transport;
    bool _answered = false;
};

} // namespace

Outcome run(const geo::UpdatedPairs &pairs, const Request &request)
{
    // A broken pair in the data folder reads as nullopt and does not hold back the update, just as
    // find_pair passes over it.
    if (geo::read_pair(request.places.own, geo::Pair::Source::Own))
        return {Outcome::Kind::Skipped, false,
                QStringLiteral("the data folder holds a pair of its own")};

    Fetch fetch(request);
    QString why;
    const std::optional<QByteArray> list =
        fetch.get(QLatin1String(SUMS_FILE), MAX_SUMS_BYTES, &why);
    if (!list)
        return failed(why, fetch.answered());
    const std::optional<QMap<QString, QByteArray>> sums = parse_sums(*list);
    if (!sums || !sums->contains(GEOIP) || !sums->contains(GEOSITE))
        return failed(QStringLiteral("the SHA-256 list does not name both files"));
    // The files themselves are hashed, so an installed pair that was damaged later no longer
    // matches and is fetched again.
    if (pair_matches(pairs.current(), *sums) || pair_matches(request.places.shipped, *sums))
        return {Outcome::Kind::Unchanged, true, QStringLiteral("the pair in use is current")};

    // Both whole and as listed before either is written.
    std::optional<QByteArray> files[2];
    const QString names[2] = {GEOIP, GEOSITE};
    for (int i = 0; i < 2; ++i) {
        files[i] = fetch.get(names[i], MAX_FILE_BYTES, &why);
        if (!files[i])
            return failed(why);
        // Checked as soon as it arrives, so a wrong first file saves the second download.
        if (sha256(*files[i]) != sums->value(names[i]))
            return failed(names[i] + QStringLiteral(": its SHA-256 is not the listed one"));
    }

    const QString folder = pairs.stage(*files[0], *files[1], &why);
    if (folder.isEmpty()) {
        // stage returned no path, so the folder is worked out again from the content to clear away
        // what was written.
        pairs.discard(pairs.folder_for(*files[0], *files[1]));
        return failed(why);
    }
    const Trial trial{request.xray_bin, folder, request.config_dir, 10000, request.abort};
    // The order matters: make_current runs only after the trial has passed. Whichever call fails
    // has filled in the reason.
    if (!core_accepts(trial, &why) || !pairs.make_current(folder, &why)) {
        pairs.discard(folder);
        return failed(why);
    }
    return {Outcome::Kind::Installed, true, QDir::toNativeSeparators(folder)};
}

} // namespace geo_update
