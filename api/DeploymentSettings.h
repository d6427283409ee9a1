#pragma once

#include <QByteArray>
#include <QString>

// Deployment settings: the build's values (CMake cache variables of the same names), each
// overridable by the environment variable of the same name.
namespace api::settings {

QString base_url();       // TARVELO_BASE_URL
QString qr_service_url(); // TARVELO_QR_SERVICE_URL
// TARVELO_PAYLOAD_KEY from the environment (64 hexadecimal digits); empty when unset. The
// build's own key is kept scrambled and read through get_aes_key() (api/KeyStore.h).
QByteArray payload_key_hex();
QString ca_file();   // TARVELO_CA_FILE, an extra CA added to the system's; may be empty
QString probe_url(); // TARVELO_PROBE_URL; the account service's base URL when unset
QString geo_url();   // TARVELO_GEO_URL, where geo data updates are; empty: no updates

} // namespace api::settings
