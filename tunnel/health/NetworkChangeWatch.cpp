/*
 * Merges two kinds of change from Qt's network information into one signal that does not tell
 * which it was.
 */
#include "tunnel/health/NetworkChangeWatch.h"

#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0)
#include <QNetworkInformation>
#endif

NetworkChangeWatch::NetworkChangeWatch(QObject *parent) : QObject(parent) {}

bool NetworkChangeWatch::start()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0)
    // The instance is shared by the whole process, so one already loaded is reused. Otherwise the
    // default backend is tried, then one that offers reachability.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return false;
    QNetworkInformation *const information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            &NetworkChangeWatch::changed);
    connect(information, &QNetworkInformation::transportMediumChanged, this,
            &NetworkChangeWatch::changed);
    return true;
#else
    return false;
#endif
}
