#include "tunnel/config/VlessConfig.h"

#include "api/Hex.h"
#include "api/Utf8.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QStringList>

namespace {

const QString SCHEME = QStringLiteral("vless://");
constexpr int MAX_PORT = 65535;
constexpr int DEFAULT_PORT = 443;

// Percent-decoding as UTF-8; invalid byte sequences become U+FFFD and a "%" that does not
// start a valid escape stays as it is.
QString percent_decode(QStringView text, bool plus_as_space)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype literal_start = 0;
    const auto flush_literal = [&](qsizetype end) {
        bytes.append(text.mid(literal_start, end - literal_start).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('%') && i + 2 < text.size() &&
            api::hex_digit(text[i + 1].unicode()) >= 0 &&
            api::hex_digit(text[i + 2].unicode()) >= 0) {
            flush_literal(i);
            bytes.append(static_cast<char>(api::hex_digit(text[i + 1].unicode()) * 16 +
                                           api::hex_digit(text[i + 2].unicode())));
            i += 2;
            literal_start = i + 1;
        } else if (c == QLatin1Char('+') && plus_as_space) {
            flush_literal(i);
            bytes.append(' ');
            literal_start = i + 1;
        }
    }
    flush_literal(text.size());
    return api::decode_utf8(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

using QueryMap = QHash<QString, QStringList>;

QueryMap parse_query(QStringView query)
{
    QueryMap params;
    qsizetype start = 0;
    // "<=" lets the last piece be handled when it is empty; `start` then becomes size + 1 and the
    // loop ends, also for an empty query.
    while (start <= query.size()) {
        qsizetype end = query.indexOf(QLatin1Char('&'), start);
        if (end < 0)
            end = query.size();
        const QStringView piece = query.mid(start, end - start);
        start = end + 1;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        // Pieces without "=" or without a value are dropped, so "sni=" counts as absent and
        // lookup() can go on to the alias.
        if (eq < 0 || eq == piece.size() - 1)
            continue;
        // Splitting comes before decoding, so an escaped "&" or "=" stays part of its value.
        // Repeated names collect their values in link order.
        params[percent_decode(piece.left(eq), true)].append(
            percent_decode(piece.mid(eq + 1), true));
    }
    return params;
}

// The first value under the name as written, in lower case or in upper case, then the same
// for the alias; empty when none occurs.
QString lookup(const QueryMap &params, const QString &name, const QString &alias = {})
{
    for (const QString &candidate : {name, alias}) {
        if (candidate.isEmpty())
            continue;
        for (const QString &form : {candidate, candidate.toLower(), candidate.toUpper()}) {
            const auto it = params.constFind(form);
            // The list cannot be empty: parse_query() creates an entry only to append a value to
            // it.
            if (it != params.constEnd())
                return it->constFirst();
        }
    }
    return {};
}

QString lookup_or(const QueryMap &params, const QString &fallback, const QString &name,
                  const QString &alias = {})
{
    const QString value = lookup(params, name, alias);
    return value.isEmpty() ? fallback : value;
}

// ASCII digits only, 0..65535; 0 and an empty text mean the default port.
std::optional<int> parse_port(QStringView text)
{
    if (text.isEmpty())
        return DEFAULT_PORT;
    int value = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so the value stays below 655360 and a long run of digits
        // cannot overflow the int.
        if (value > MAX_PORT)
            return std::nullopt;
    }
    return value == 0 ? DEFAULT_PORT : value;
}

// `port` is a view into the link text and must not outlive it; `host` is a copy.
struct HostPort
{
    QString host;
    QStringView port;
};

// The part of the authority behind the user information. Nothing when the brackets of an
// IPv6 literal are unbalanced or enclose something else.
std::optional<HostPort> split_host_port(QStringView authority, QStringView host_port)
{
    const bool has_open = authority.contains(QLatin1Char('['));
    if (has_open != authority.contains(QLatin1Char(']')))
        return std::nullopt;
    const qsizetype open = host_port.indexOf(QLatin1Char('['));
    if (open < 0) {
        // An IPv6 address without brackets fails later: "::1" splits at its first colon into an
        // empty host and the port text ":1", which parse_port() rejects.
        const qsizetype colon = host_port.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return HostPort{host_port.toString(), {}};
        return HostPort{host_port.left(colon).toString(), host_port.mid(colon + 1)};
    }
    const qsizetype close = host_port.indexOf(QLatin1Char(']'), open + 1);
    if (close < 0)
        return std::nullopt;
    // The brackets are left out of the stored host: "[::1]:8443" gives "::1" and "8443".
    const QString literal = host_port.mid(open + 1, close - open - 1).toString();
    if (QHostAddress(literal).protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const qsizetype colon = host_port.indexOf(QLatin1Char(':'), close + 1);
    return HostPort{literal, colon < 0 ? QStringView() : host_port.mid(colon + 1)};
}

bool is_true_flag(const QString &value)
{
    return value == QLatin1String("1") || value == QLatin1String("true") ||
           value == QLatin1String("yes");
}

} // namespace

std::optional<VlessConfig> VlessConfig::from_share_link(const QString &url)
{
    // Owns the characters that all the views below point into, so it has to stay alive and
    // unchanged until the end.
    const QString link = url.trimmed();
    if (!link.startsWith(SCHEME, Qt::CaseInsensitive))
        return std::nullopt;

    QStringView rest = QStringView(link).mid(SCHEME.size());
    QStringView fragment;
    // The fragment goes first because a node name may contain "?", "/" or "@"; the query goes next
    // for the same reason.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    QStringView query;
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    // Without a "/" the index is -1, for which left() returns the whole view. The user id below
    // relies on this when there is no ":".
    const QStringView authority = rest.left(rest.indexOf(QLatin1Char('/')));

    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QStringView user_info = at < 0 ? QStringView() : authority.left(at);
    const auto host_port = split_host_port(authority, authority.mid(at + 1));
    if (!host_port)
        return std::nullopt;
    const auto port = parse_port(host_port->port);
    if (!port)
        return std::nullopt;

    VlessConfig cfg;
    cfg.uuid = user_info.left(user_info.indexOf(QLatin1Char(':'))).toString();
    cfg.server_address = host_port->host.toLower();
    cfg.server_port = *port;
    // "+" stays a plus in the name; only query values read it as a space.
    cfg.name = fragment.isEmpty() ? cfg.server_address : percent_decode(fragment, false);

    const QueryMap params = parse_query(query);
    // Lower case matters here and for the network: stream_settings() compares both with lower-case
    // words.
    cfg.security = lookup_or(params, QStringLiteral("none"), QStringLiteral("security")).toLower();
    cfg.network =
        lookup_or(params, QStringLiteral("tcp"), QStringLiteral("type"), QStringLiteral("network"))
            .toLower();
    cfg.sni = lookup(params, QStringLiteral("sni"), QStringLiteral("serverName"));
    cfg.fingerprint = lookup(params, QStringLiteral("fp"), QStringLiteral("fingerprint"));
    cfg.public_key = lookup(params, QStringLiteral("pbk"), QStringLiteral("publicKey"));
    cfg.short_id = lookup(params, QStringLiteral("sid"), QStringLiteral("shortId"));
    cfg.path = percent_decode(lookup(params, QStringLiteral("path")), false);
    cfg.host = lookup(params, QStringLiteral("host"));
    cfg.flow = lookup(params, QStringLiteral("flow"));
    // The first name present decides, so "allowInsecure=0&insecure=1" gives false.
    cfg.insecure = is_true_flag(lookup_or(
        params, QStringLiteral("0"), QStringLiteral("allowInsecure"), QStringLiteral("insecure")));
    return cfg;
}

bool VlessConfig::is_valid() const
{
    return !uuid.isEmpty() && !server_address.isEmpty() && server_port > 0;
}

QString VlessConfig::to_display_name() const
{
    if (!name.isEmpty())
        return name;
    return server_address + QLatin1Char(':') + QString::number(server_port);
}

QString VlessConfig::to_string() const
{
    // One arg() call fills all places in a single pass, so a "%2" inside a node name is not taken
    // for a placeholder. The user id and keys are left out of the text.
    return QStringLiteral("VlessConfig(name='%1', %2:%3, security=%4, network=%5)")
        .arg(name, server_address, QString::number(server_port), security, network);
}
