#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// One node's connection data, read from its VLESS share link. A plain value record.
struct VlessConfig
{
    QString id; // the node record's id as text; set by the caller, never by the parser
    QString name;
    QString uuid;
    QString server_address;
    int server_port = 443;
    QString security = QStringLiteral("none");
    QString network = QStringLiteral("tcp");
    QString sni;
    QString fingerprint;
    QString public_key;
    QString short_id;
    QString path;
    QString host;
    QString flow;
    bool insecure = false;

    // Camel-case aliases, as share-link tools name these fields.
    const QString &serverAddress() const { return server_address; }
    int serverPort() const { return server_port; }
    const QString &publicKey() const { return public_key; }
    const QString &shortId() const { return short_id; }

    // Nothing for text that is not a usable "vless://" link; never throws.
    static std::optional<VlessConfig> from_share_link(const QString &url);

    bool is_valid() const;
    QString to_display_name() const;
    QString to_string() const;
};

Q_DECLARE_METATYPE(VlessConfig)
