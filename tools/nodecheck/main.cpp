// Checks one VLESS share link the way the client reads it, for people who publish node
// lists: prints the Xray configuration document the client would write for it.

#include "api/Json.h"
#include "tunnel/config/VlessConfig.h"
#include "tunnel/config/XrayConfig.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <string>

namespace {

void write_line(std::FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
    std::fputc('\n', stream);
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        write_line(stderr, "usage: tarvelo-nodecheck LINK");
        return 2;
    }
    const QString link = arguments.at(1);
    const std::optional<VlessConfig> cfg = VlessConfig::from_share_link(link);
    if (!cfg || !cfg->is_valid()) {
        write_line(stderr, QByteArrayLiteral("invalid share link: ") + link.toUtf8());
        return 1;
    }
    // The server is dialled by its host name here; the client would resolve it first.
    const std::string document =
        xray::build_xray_config(*cfg, cfg->server_address, false).dump(2, ' ', false);
    write_line(stdout, QByteArray::fromStdString(document));
    return 0;
}
