// Service addresses that a test does not set point at a closed port on loopback, so that a
// page which calls the service as soon as it is built (the membership page loads its plans)
// never reaches for the build's real hosts; such calls fail at once.
#include <QByteArray>
#include <QtGlobal>

namespace {

const bool loopback_services = [] {
    for (const char *name : {"TARVELO_BASE_URL", "TARVELO_QR_SERVICE_URL"}) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, QByteArrayLiteral("https://127.0.0.1:1"));
    }
    return true;
}();

} // namespace
