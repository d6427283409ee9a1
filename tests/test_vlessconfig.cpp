/*
 * Feeds share links to VlessConfig::from_share_link and checks the records it returns, the texts
 * it refuses and the helpers of the finished record. One table pairs links with expected fields,
 * built as the defaults plus whatever the row changes, and its loop compares them one by one as
 * text. A second table lists links that must give an empty optional. The remaining cases cover
 * validity, display text, the camel-case accessors, and random or very long input.
 */
#include "tunnel/config/VlessConfig.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>

using Fields = QMap<QString, QString>;
// QTest carries column values in a QVariant, so the map type has to be registered before addColumn
// and QFETCH can use it. The alias is needed because the comma in QMap<QString, QString> would
// split the macro's argument.
Q_DECLARE_METATYPE(Fields)

namespace {

// Every field of a record as text, so that a case can name only what differs from defaults.
Fields fields_of(const VlessConfig &cfg)
{
    // A field added to VlessConfig must be added here too, or the link table cannot notice a wrong
    // value in it. Numbers and booleans become text, so rows write "8443" or "true".
    return {{"uuid", cfg.uuid},
            {"server_address", cfg.server_address},
            {"server_port", QString::number(cfg.server_port)},
            {"name", cfg.name},
            {"security", cfg.security},
            {"network", cfg.network},
            {"sni", cfg.sni},
            {"fingerprint", cfg.fingerprint},
            {"public_key", cfg.public_key},
            {"short_id", cfg.short_id},
            {"path", cfg.path},
            {"host", cfg.host},
            {"flow", cfg.flow},
            {"insecure", cfg.insecure ? "true" : "false"},
            {"id", cfg.id}};
}

// The record of "vless://u@h" with the given fields changed.
Fields expect(const Fields &changes)
{
    Fields fields = fields_of(VlessConfig());
    fields["uuid"] = "u";
    fields["server_address"] = "h";
    // A link without a fragment is named after its host. A row that changes server_address
    // therefore has to give the name as well, as the upper-case host row does.
    fields["name"] = "h";
    // Applied last, so a row can override even the three values above. A key unknown to fields_of
    // is added rather than refused; its actual value then reads as empty in the comparison.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        fields[it.key()] = it.value();
    return fields;
}

QString link(const QString &query, const QString &fragment = {})
{
    QString text = "vless://u@h?" + query;
    // Null and empty differ here: the default argument adds nothing, while "" would add a bare
    // '#'.
    if (!fragment.isNull())
        text += "#" + fragment;
    return text;
}

} // namespace

class TestVlessConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs the slot ending in _data first, then the slot of the same name once per row.
    // Renaming one of a pair means renaming the other.
    void parses_links_data();
    void parses_links();
    void rejects_malformed_links_data();
    void rejects_malformed_links();
    void judges_validity_and_names();
    void camel_case_aliases_read_the_same_fields();
    void survives_garbage();
};

void TestVlessConfig::parses_links_data()
{
    // The column names and types must match the QFETCH calls in parses_links().
    QTest::addColumn<QString>("url");
    QTest::addColumn<Fields>("expected");

    const QString ipv6 = "2001:db8::1";
    // The outer blanks and the newline are trimmed before parsing, so the name ends at "Tokyo".
    // Scheme and security are matched without regard to case, but the name keeps its own.
    QTest::newRow("spaces, capital scheme, port, TLS, name")
        << "  VLESS://id-1@203.0.113.7:8443?security=TLS#Tokyo \n"
        << expect({{"uuid", "id-1"},
                   {"server_address", "203.0.113.7"},
                   {"server_port", "8443"},
                   {"security", "tls"},
                   {"name", "Tokyo"}});
    QTest::newRow("no fragment: named after host")
        << "vless://u@h:80" << expect({{"server_port", "80"}});
    QTest::newRow("empty fragment: named after host") << "vless://u@h#" << expect({});
    QTest::newRow("upper-case host")
        << "vless://u@Node.EXAMPLE.com"
        << expect({{"server_address", "node.example.com"}, {"name", "node.example.com"}});
    // "%41" would become "A" if the user part were decoded, so this row pins that it is taken
    // literally. The text from ':' on is dropped.
    QTest::newRow("user id keeps case and escapes, stops at ':'")
        << "vless://AbC%41:secret@h" << expect({{"uuid", "AbC%41"}});
    QTest::newRow("last '@' ends the user part") << "vless://a@b@h" << expect({{"uuid", "a@b"}});
    // Parsing accepts an empty user id or host; is_valid() is what turns such a record down, as
    // judges_validity_and_names() shows.
    QTest::newRow("no '@': empty user id")
        << "vless://h:1" << expect({{"uuid", ""}, {"server_port", "1"}});
    QTest::newRow("empty host")
        << "vless://u@:1" << expect({{"server_address", ""}, {"name", ""}, {"server_port", "1"}});
    QTest::newRow("path between authority and query is ignored")
        << "vless://u@h:2/some/path?sni=s" << expect({{"server_port", "2"}, {"sni", "s"}});
    // The fragment has to be cut off before the query is looked for, otherwise "sni=s" would be
    // read as a parameter.
    QTest::newRow("'?' inside the fragment is no query")
        << "vless://u@h#a?sni=s" << expect({{"name", "a?sni=s"}});

    // Ports
    QTest::newRow("port missing") << "vless://u@h" << expect({});
    // A missing port, an empty one and 0 all give the default of 443, so these rows expect no
    // change.
    QTest::newRow("port empty") << "vless://u@h:" << expect({});
    QTest::newRow("port 0") << "vless://u@h:0" << expect({});
    QTest::newRow("port 65535") << "vless://u@h:65535" << expect({{"server_port", "65535"}});
    QTest::newRow("port with leading zeros")
        << "vless://u@h:0080" << expect({{"server_port", "80"}});

    // IPv6
    QTest::newRow("IPv6 with port")
        << "vless://u@[2001:db8::1]:443" << expect({{"server_address", ipv6}, {"name", ipv6}});
    // The brackets are removed and the hex digits lower-cased, and the name follows the result.
    // The row before gives no server_port because 443 is the default already.
    QTest::newRow("IPv6 without port, upper case")
        << "vless://u@[2001:DB8::A]"
        << expect({{"server_address", "2001:db8::a"}, {"name", "2001:db8::a"}});
    QTest::newRow("IPv6 with text but no ':' after ']'")
        << "vless://u@[::1]80" << expect({{"server_address", "::1"}, {"name", "::1"}});
    QTest::newRow("IPv6 with port 0")
        << "vless://u@[::1]:0" << expect({{"server_address", "::1"}, {"name", "::1"}});

    // Names
    QTest::newRow("percent-encoded name")
        << link("", "%E6%97%A5%E6%9C%AC") << expect({{"name", "日本"}});
    // In the fragment only percent escapes are decoded. In query values '+' means a space, so the
    // two parts need different decoding.
    QTest::newRow("'+' in the name stays") << link("", "a+b%20c") << expect({{"name", "a+b c"}});
    QTest::newRow("raw non-BMP name") << link("", "🇯🇵 Tokyo") << expect({{"name", "🇯🇵 Tokyo"}});
    // E6 97 is the start of a three-byte character. The cut-off start counts as one error and
    // gives one U+FFFD, not one per byte.
    QTest::newRow("truncated sequence: one U+FFFD")
        << link("", "x%E6%97") << expect({{"name", "x\uFFFD"}});
    QTest::newRow("truncated sequence before text")
        << link("", "%E6%97y") << expect({{"name", "\uFFFDy"}});
    // None of these bytes can begin or continue a valid sequence here, so each is replaced on its
    // own.
    QTest::newRow("invalid bytes: one U+FFFD each")
        << link("", "%FF%C0%80") << expect({{"name", "\uFFFD\uFFFD\uFFFD"}});
    QTest::newRow("encoded surrogate is invalid")
        << link("", "%ED%A0%80") << expect({{"name", "\uFFFD\uFFFD\uFFFD"}});
    // "%25" becomes '%', while "%zz" has no hex digits and "%4" is too short, so both stay as
    // typed.
    QTest::newRow("broken escapes stay")
        << link("", "100%25 %zz %4") << expect({{"name", "100% %zz %4"}});

    // Parameter names: as written, lower case, upper case, then the alias the same way
    QTest::newRow("sni upper case") << link("SNI=a") << expect({{"sni", "a"}});
    QTest::newRow("sni mixed case is not found") << link("Sni=a") << expect({});
    // An empty value does not end the search: sni is found but empty, so the alias is tried next.
    QTest::newRow("empty sni falls to serverName")
        << link("sni=&serverName=b") << expect({{"sni", "b"}});
    QTest::newRow("serverName lower case") << link("servername=c") << expect({{"sni", "c"}});
    QTest::newRow("serverName upper case") << link("SERVERNAME=d") << expect({{"sni", "d"}});
    // Priority goes by name, not by position in the query: sni wins although serverName comes
    // first.
    QTest::newRow("primary before alias") << link("serverName=x&sni=y") << expect({{"sni", "y"}});
    QTest::newRow("first value of a repeated name")
        << link("sni=1&sni=2") << expect({{"sni", "1"}});
    QTest::newRow("fp and its alias")
        << link("fingerprint=firefox") << expect({{"fingerprint", "firefox"}});
    QTest::newRow("REALITY keys by their aliases")
        << link("security=reality&publickey=K&SHORTID=ab")
        << expect({{"security", "reality"}, {"public_key", "K"}, {"short_id", "ab"}});
    QTest::newRow("REALITY keys by short names")
        << link("pbk=P&sid=01&fp=chrome&flow=xtls-rprx-vision")
        << expect({{"public_key", "P"},
                   {"short_id", "01"},
                   {"fingerprint", "chrome"},
                   {"flow", "xtls-rprx-vision"}});
    QTest::newRow("type upper-case value") << link("type=WS") << expect({{"network", "ws"}});
    QTest::newRow("network alias") << link("network=grpc") << expect({{"network", "grpc"}});
    QTest::newRow("type before network")
        << link("network=grpc&type=ws") << expect({{"network", "ws"}});
    QTest::newRow("empty values count as absent")
        << link("security=&type=&path=&host=") << expect({});
    // The query splits into "sni", "", "host=h2" and "=", and just the third sets a field.
    QTest::newRow("pieces without '=' are dropped")
        << link("sni&&host=h2&=") << expect({{"host", "h2"}});
    QTest::newRow("unknown parameters are ignored")
        << link("encryption=aes&serviceName=svc") << expect({});
    QTest::newRow("escaped parameter name") << link("%73ni=z") << expect({{"sni", "z"}});

    // Values: "+" is a space, escapes are UTF-8, the path is decoded twice
    QTest::newRow("'+' in a value is a space") << link("host=a+b") << expect({{"host", "a b"}});
    // '+' has to become a space before the escapes are decoded. In the reverse order "%2B" would
    // end up as a space too.
    QTest::newRow("escaped '+' stays a plus") << link("sni=a%2Bb") << expect({{"sni", "a+b"}});
    QTest::newRow("value with invalid UTF-8") << link("host=%E6x") << expect({{"host", "\uFFFDx"}});
    // The first pass turns "%252F" into "%2F", the second turns that into "/".
    QTest::newRow("path decoded twice") << link("path=%252Fws") << expect({{"path", "/ws"}});
    QTest::newRow("path with '+'") << link("path=%2Fa+b") << expect({{"path", "/a b"}});
    // "%252B" becomes "%2B" and then "+". The second pass must leave '+' alone, or this path would
    // be a space.
    QTest::newRow("path keeps a doubly escaped '+'")
        << link("path=%252B") << expect({{"path", "+"}});
    QTest::newRow("path with Chinese") << link("path=%25E8%25B7%25AF") << expect({{"path", "路"}});

    // allowInsecure
    QTest::newRow("allowInsecure=1") << link("allowInsecure=1") << expect({{"insecure", "true"}});
    // The value is compared with its case, unlike security and type, which are lower-cased.
    QTest::newRow("allowInsecure=True is false") << link("allowInsecure=True") << expect({});
    QTest::newRow("allowInsecure=true")
        << link("allowInsecure=true") << expect({{"insecure", "true"}});
    QTest::newRow("insecure=yes alone") << link("insecure=yes") << expect({{"insecure", "true"}});
    // "0" is a value, not an absence, so the lookup stops at allowInsecure and does not reach
    // insecure.
    QTest::newRow("allowInsecure=0 wins over insecure=1")
        << link("allowInsecure=0&insecure=1") << expect({});
    QTest::newRow("ALLOWINSECURE=1") << link("ALLOWINSECURE=1") << expect({{"insecure", "true"}});
}

void TestVlessConfig::parses_links()
{
    QFETCH(QString, url);
    QFETCH(Fields, expected);

    const std::optional<VlessConfig> cfg = VlessConfig::from_share_link(url);
    // QVERIFY returns from the function on failure, so the optional is filled when it is
    // dereferenced below.
    QVERIFY(cfg.has_value());
    const Fields actual = fields_of(*cfg);
    // Going field by field lets the failure message name the field that differs. The expected map
    // holds the defaults too, so a field set by mistake is caught.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(QString("%1: got '%2', expected '%3'")
                                .arg(it.key(), actual.value(it.key()), it.value())));
    }
}

void TestVlessConfig::rejects_malformed_links_data()
{
    QTest::addColumn<QString>("url");

    QTest::newRow("empty") << "";
    QTest::newRow("only spaces") << "   ";
    QTest::newRow("other scheme") << "vmess://u@h:443";
    QTest::newRow("single slash") << "vless:/u@h";
    QTest::newRow("scheme inside the text") << "x vless://u@h";
    // Text that is not a port refuses the whole link, whereas an empty port or 0 falls back to the
    // default.
    QTest::newRow("port with letter") << "vless://u@h:80a";
    QTest::newRow("port too large") << "vless://u@h:70000";
    // Too big even for 64 bits, so the conversion must report the overflow instead of wrapping
    // into the valid range.
    QTest::newRow("port huge") << "vless://u@h:99999999999999999999";
    QTest::newRow("negative port") << "vless://u@h:-1";
    // QString's number conversion accepts a leading '+', so the digits need a check of their own.
    QTest::newRow("port with sign") << "vless://u@h:+80";
    // These characters are digits in Unicode, but a port takes ASCII digits alone.
    QTest::newRow("port with full-width digits") << "vless://u@h:８０";
    QTest::newRow("second colon") << "vless://u@h:80:81";
    QTest::newRow("'[' without ']'") << "vless://u@[2001:db8::1";
    QTest::newRow("']' without '['") << "vless://u@2001:db8::1]:443";
    QTest::newRow("']' before '['") << "vless://u@]h[";
    QTest::newRow("'[' in the user part only") << "vless://a[b@h:443";
    // Brackets are reserved for IPv6 literals; an IPv4 address or a name inside them is refused.
    QTest::newRow("bracketed IPv4") << "vless://u@[203.0.113.7]:443";
    QTest::newRow("bracketed name") << "vless://u@[example.com]:443";
    QTest::newRow("empty brackets") << "vless://u@[]:443";
    QTest::newRow("IPv6 with bad port") << "vless://u@[::1]:x";
}

void TestVlessConfig::rejects_malformed_links()
{
    QFETCH(QString, url);
    QVERIFY(!VlessConfig::from_share_link(url).has_value());
}

void TestVlessConfig::judges_validity_and_names()
{
    const auto named = VlessConfig::from_share_link("vless://u@203.0.113.7:8443?type=ws#Tokyo");
    QVERIFY(named && named->is_valid());
    QCOMPARE(named->to_display_name(), QString("Tokyo"));
    // The exact text is pinned, and the user id does not appear in it.
    QCOMPARE(named->to_string(),
             QString("VlessConfig(name='Tokyo', 203.0.113.7:8443, security=none, network=ws)"));
    QVERIFY(named->id.isEmpty());

    // A parsed link always has a name, so only a record named by its caller shows the address.
    const auto unnamed = VlessConfig::from_share_link("vless://u@203.0.113.7");
    QCOMPARE(unnamed->to_display_name(), QString("203.0.113.7"));
    VlessConfig blank = *unnamed;
    blank.name.clear();
    QCOMPARE(blank.to_display_name(), QString("203.0.113.7:443"));

    QVERIFY(!VlessConfig::from_share_link("vless://203.0.113.7")->is_valid()); // no user id
    QVERIFY(!VlessConfig::from_share_link("vless://u@:443")->is_valid());      // no host
    // A link cannot yield port 0, because parsing replaces it, so the value is set by hand on a
    // copy.
    VlessConfig no_port = *named;
    no_port.server_port = 0;
    QVERIFY(!no_port.is_valid());
    QVERIFY(!VlessConfig().is_valid());
}

void TestVlessConfig::camel_case_aliases_read_the_same_fields()
{
    // Port 2053 differs from the default, so serverPort() cannot pass by returning 443.
    const auto cfg = VlessConfig::from_share_link("vless://u@Host.Example:2053?pbk=K&sid=S");
    QVERIFY(cfg);
    QCOMPARE(cfg->serverAddress(), QString("host.example"));
    QCOMPARE(cfg->serverPort(), 2053);
    QCOMPARE(cfg->publicKey(), QString("K"));
    QCOMPARE(cfg->shortId(), QString("S"));
}

void TestVlessConfig::survives_garbage()
{
    // The fixed seed makes a failing round repeat on the next run.
    QRandomGenerator random(20240611);
    const QStringList prefixes = {"", "vless://", "vless://u@", "vless://u@[", "vless://u@h?"};
    const QString alphabet = "%[]@:?#&=+/ 0123456789abcdefABCDEF.日\uFFFD";
    for (int round = 0; round < 3000; ++round) {
        // The five prefixes and the two kinds of filler alternate independently, so each pairing
        // gets 300 of the 3000 rounds. Longer prefixes lead the filler deeper into the parser.
        QString text = prefixes.at(round % prefixes.size());
        const int length = int(random.bounded(60));
        if (round % 2 == 0) {
            QByteArray bytes(length, '\0');
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            text += QString::fromLatin1(bytes);
        } else {
            // Mostly delimiters, hex digits and '%', which reach the parser's branches far more
            // often than random bytes do.
            for (int i = 0; i < length; ++i)
                text += alphabet.at(int(random.bounded(alphabet.size())));
        }
        const auto cfg = VlessConfig::from_share_link(text);
        // Refusing garbage is fine. What is accepted must still have a usable port and a
        // lower-case host.
        if (cfg) {
            QVERIFY2(cfg->server_port >= 1 && cfg->server_port <= 65535, qPrintable(text));
            QVERIFY2(cfg->server_address == cfg->server_address.toLower(), qPrintable(text));
        }
    }

    const QString long_value(1 << 20, QChar('a'));
    // 4096 lone percent signs form no valid escape, so both decoding passes must return the path
    // unchanged.
    const auto long_link = VlessConfig::from_share_link(
        "vless://u@h:1?sni=" + long_value + "&path=" + QString(4096, '%') + "#" + long_value);
    QVERIFY(long_link);
    QCOMPARE(long_link->sni.size(), long_value.size());
    QCOMPARE(long_link->path, QString(4096, '%'));

    // The wanted parameter comes after 100000 others, so a limit on their number would show here.
    const QString many_params = "vless://u@h?" + QString("a=b&").repeated(100000) + "sni=last";
    QCOMPARE(VlessConfig::from_share_link(many_params)->sni, QString("last"));
}

QTEST_GUILESS_MAIN(TestVlessConfig)
#include "test_vlessconfig.moc"
