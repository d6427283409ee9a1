// The quick JSON parser of the node list: for every text, the value Json::parse gives, or the
// very error it throws.
#include "api/Json.h"
#include "api/JsonParse.h"

#include <QtTest>

#include <optional>
#include <string>

namespace {

// Exactly one side is meaningful: value is empty when the call threw, and error stays an empty
// string when it did not.
struct Outcome
{
    std::optional<std::string> value; // the value's dump() when the text parsed
    std::string error;                // what() of the error otherwise
};

// Takes a callable rather than a result, so that the parse itself runs inside the try block.
// dump() runs there too, so a string it cannot serialise also ends up as an error. Exceptions
// outside the Json::exception family pass through and are not recorded.
template <typename Parse> Outcome outcome_of(Parse parse)
{
    try {
        return {parse().dump(), {}};
    } catch (const Json::exception &error) {
        return {std::nullopt, error.what()};
    }
}

} // namespace

class TestJsonParse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsNlohmann_data();
    void sameAsNlohmann();
    void keepsEveryStringInPlace();
};

void TestJsonParse::sameAsNlohmann_data()
{
    QTest::addColumn<QByteArray>("text");
    // Valid texts.
    QTest::newRow("node list") << QByteArray(
        R"([{"id":1,"url":"vless://u@h:443?security=tls#%E6%97%A5","tag":"JP"},{"id":"7"}])");
    QTest::newRow("envelope") << QByteArray(R"({"code":200,"msg":"ok","data":"AbC-_9+/=="})");
    QTest::newRow("empty strings and key") << QByteArray(R"({"":"","a":["",""]})");
    QTest::newRow("escapes") << QByteArray(R"(["a\"b","c\\d","e\/f","\u00e9\n\t","\ud83d\ude00"])");
    QTest::newRow("escaped key") << QByteArray(R"({"d\u0061ta":"x","plain":"y"})");
    // The text ends in two backslashes and a quote. The backslashes pair up, so the quote does
    // close the string; looking only at the byte before it would give the wrong answer.
    QTest::newRow("escape at the very end of a string") << QByteArray(R"(["abc\\"])");
    QTest::newRow("UTF-8 text") << QStringLiteral(R"({"name":"日本 东京","tag":"香港"})").toUtf8();
    // The expected dump is {"a":{"c":"3"},"b":"2"}: the later value replaces "1", even though its
    // type differs.
    QTest::newRow("repeated key, last wins in first place")
        << QByteArray(R"({"a":"1","b":"2","a":{"c":"3"}})");
    // The long integers sit on the 64-bit edges: 18446744073709551615 is the largest unsigned
    // value, the next one no longer fits, and -9223372036854775809 is one below the smallest
    // signed value.
    QTest::newRow("numbers") << QByteArray(
        R"([0,-1,18446744073709551615,18446744073709551616,-9223372036854775809,1.5e3,-0.25])");
    QTest::newRow("literals and nesting") << QByteArray(R"([true,false,null,[[[]]],{"a":{}}])");
    QTest::newRow("whitespace around everything")
        << QByteArray(" \n\t{ \"a\" : [ \"b\" , 1 ] }\r\n");
    QTest::newRow("top-level string") << QByteArray(R"("just text")");
    QTest::newRow("top-level number") << QByteArray("42");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":\"b\"}");
    QTest::newRow("DEL is a plain character") << QByteArray("[\"a\x7F\"]");
    // Malformed texts: the same error, with the position in the text as given.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("unterminated string") << QByteArray(R"({"a":"bcd)");
    QTest::newRow("unterminated after escape") << QByteArray(R"({"a":"bc\)");
    // The error text carries a position, so the long string has to be counted in full: 9 bytes
    // before the run, 5000 letters, then the quote and comma, which puts the unexpected brace at
    // byte 5012.
    QTest::newRow("error after a long string")
        << QByteArray(R"({"data":")") + QByteArray(5000, 'A') + QByteArray(R"(",})");
    QTest::newRow("trailing text") << QByteArray(R"({"a":"b"} x)");
    QTest::newRow("control character in a string") << QByteArray("[\"a\tb\"]");
    QTest::newRow("invalid escape") << QByteArray(R"(["a\qb"])");
    QTest::newRow("lone surrogate") << QByteArray(R"(["\ud83d"])");
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("[\"a\xC3\x28\"]");
    QTest::newRow("invalid UTF-8 outside strings") << QByteArray("[\"a\",\xFF]");
    QTest::newRow("missing colon") << QByteArray(R"({"a" "b"})");
    QTest::newRow("string as a key's place") << QByteArray(R"({1:"b"})");
    QTest::newRow("quote in a bare word") << QByteArray(R"([tr"ue"])");
    // The syntax is valid, but 1E400 exceeds the range of a double, so this row tests a range
    // error rather than a syntax error.
    QTest::newRow("number too large") << QByteArray(R"({"a":"b","n":1E400})");
}

void TestJsonParse::sameAsNlohmann()
{
    QFETCH(QByteArray, text);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    const Outcome expected =
        outcome_of([&] { return Json::parse(text.constData(), text.constData() + text.size()); });
    const Outcome actual = outcome_of([&] { return api::parse_json(view); });
    // QCOMPARE returns from the test on a mismatch, so past this line both sides parsed or both
    // threw, and dereferencing actual.value below is valid.
    QCOMPARE(actual.value.has_value(), expected.value.has_value());
    if (expected.value)
        QCOMPARE(QString::fromStdString(*actual.value), QString::fromStdString(*expected.value));
    else
        QCOMPARE(QString::fromStdString(actual.error), QString::fromStdString(expected.error));
}

// Many plain and escaped strings mixed: each value lands under its own key and index.
void TestJsonParse::keepsEveryStringInPlace()
{
    // For i = 7 the entry holds "id7", a key with a quote in it, a value with a newline, and a
    // nested array. dump() must escape the quote and the newline, so plain and escaped strings
    // alternate throughout the text.
    Json expected = Json::array();
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        expected.push_back({{"id" + n, "plain " + n},
                            {"quote\"" + n, "line\n" + n},
                            {"nested", Json::array({"x" + n, Json::object({{"k", n}})})}});
    }
    const std::string text = expected.dump();
    QCOMPARE(api::parse_json(text), expected);
}

QTEST_MAIN(TestJsonParse)
#include "test_json_parse.moc"
