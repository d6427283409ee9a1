#include "api/DeploymentSettings.h"

#include "BuildSettings.h"

#include <QtGlobal>

namespace api::settings {
namespace {

// A non-empty environment variable wins over the value the build was configured with.
QString env_or_build(const char *name, const char *build_value)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(build_value) : value;
}

} // namespace

QString base_url()
{
    return env_or_build("TARVELO_BASE_URL", TARVELO_BUILD_BASE_URL);
}

QString qr_service_url()
{
    return env_or_build("TARVELO_QR_SERVICE_URL", TARVELO_BUILD_QR_SERVICE_URL);
}

QByteArray payload_key_hex()
{
    return qEnvironmentVariable("TARVELO_PAYLOAD_KEY").trimmed().toLatin1();
}

QString probe_url()
{
    // Every deployment has its account service, so node delays are measured against it unless
    // the deployment names another server.
    const QString url = env_or_build("TARVELO_PROBE_URL", TARVELO_BUILD_PROBE_URL);
    return url.isEmpty() ? base_url() : url;
}

QString geo_url()
{
    return env_or_build("TARVELO_GEO_URL", TARVELO_BUILD_GEO_URL);
}

QString ca_file()
{
    return qEnvironmentVariable("TARVELO_CA_FILE");
}

} // namespace api::settings
