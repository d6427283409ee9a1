// The quick JSON parser of every answer and kept file: for every text, the value Json::parse
// gives, or the very error it throws; nesting deeper than 64 levels is malformed; a filter sees
// every item of a top-level array, and the items it no longer wants are never built.
#include "api/Json.h"
#include "api/JsonParse.h"

#include <QtTest>

#include <optional>
#include <string>
#include <vector>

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

// `depth` arrays or objects, one inside the other, around `core`.
QByteArray nested(int depth, bool objects, const QByteArray &core = QByteArray())
{
    const QByteArray open = objects ? R"({"k":)" : "[";
    const QByteArray close = objects ? "}" : "]";
    const QByteArray innermost = objects ? "{" + core + "}" : "[" + core + "]";
    return open.repeated(depth - 1) + innermost + close.repeated(depth - 1);
}

// How deep `value` nests, following its first members: each text here nests in one line.
int depth_of(const Json &value)
{
    int depth = 0;
    for (const Json *inner = &value; inner && inner->is_structured(); ++depth)
        inner = inner->empty() ? nullptr : &*inner->begin();
    return depth;
}

// Whether `parse` fails as a malformed text does.
template <typename Parse> bool is_parse_error(Parse parse)
{
    try {
        parse();
    } catch (const Json::parse_error &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Keeps the items whose "keep" member is true, at most `limit` of them; records what it saw.
class RecordingFilter : public api::ArrayItemFilter
{
public:
    explicit RecordingFilter(std::size_t limit) : _limit(limit) {}

    bool keep(const Json &item) override
    {
        seen.push_back(item);
        const bool wanted = item.is_object() && item.value("keep", false);
        kept += wanted ? 1 : 0;
        return wanted;
    }
    bool full() const override { return kept >= _limit; }
    void skipped() override { ++skipped_items; }

    std::vector<Json> seen;
    std::size_t kept = 0;
    std::size_t skipped_items = 0;

private:
    const std::size_t _limit;
};

} // namespace

class TestJsonParse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsNlohmann_data();
    void sameAsNlohmann();
    void keepsEveryStringInPlace();
    void nestingDeeperThan64IsMalformed_data();
    void nestingDeeperThan64IsMalformed();
    void filterSeesEveryItemAndBuildsOnlyWhatItKeeps_data();
    void filterSeesEveryItemAndBuildsOnlyWhatItKeeps();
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

void TestJsonParse::nestingDeeperThan64IsMalformed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("depth"); // 0: malformed
    for (const bool objects : {false, true}) {
        const char *kind = objects ? "objects" : "arrays";
        for (const int depth : {1, 63, 64})
            QTest::addRow("%d %s", depth, kind) << nested(depth, objects) << depth;
        QTest::addRow("65 %s", kind) << nested(65, objects) << 0;
        QTest::addRow("100,000 %s", kind) << nested(100000, objects) << 0;
        // Plain strings take the quick path; escaped ones and bad bytes send the text to the
        // plain parser, which must refuse the depth just the same.
        QTest::addRow("64 %s around strings", kind)
            << nested(64, objects, objects ? R"("a":"b")" : R"("a","b")") << 64;
        QTest::addRow("65 %s around strings", kind)
            << nested(65, objects, objects ? R"("a":"b")" : R"("a","b")") << 0;
        QTest::addRow("65 %s around an escape", kind)
            << nested(65, objects, objects ? R"("a":"\n")" : R"("\n")") << 0;
        QTest::addRow("100,000 %s and then an error", kind) << nested(100000, objects) + "x" << 0;
    }
    QTest::newRow("arrays and objects, 65 in all") << nested(30, false, nested(35, true)) << 0;
    QTest::newRow("deep in a node list")
        << QByteArray(R"([{"id":1,"url":"vless://a","tag":"JP","extra":)") + nested(64, false) +
               "}]"
        << 0;
}

void TestJsonParse::nestingDeeperThan64IsMalformed()
{
    QFETCH(QByteArray, text);
    QFETCH(int, depth);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    if (depth > 0) {
        const Json parsed = api::parse_json(view);
        QCOMPARE(depth_of(parsed), depth);
        QCOMPARE(parsed, Json::parse(view));
        QVERIFY(!api::parse_json_or_discarded(view).is_discarded());
        return;
    }
    QVERIFY(is_parse_error([&] { return api::parse_json(view); }));
    QVERIFY(api::parse_json_or_discarded(view).is_discarded());
}

void TestJsonParse::filterSeesEveryItemAndBuildsOnlyWhatItKeeps_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("expected"); // the value, or empty when malformed
    QTest::addColumn<int>("seen");            // items the filter judged
    QTest::addColumn<int>("skipped");         // items it was told it did not get

    const QByteArray items = R"([{"keep":true,"n":1},{"keep":false,"n":2},"text",)"
                             R"({"keep":true,"n":[3,{"deeper":"\u00e9"}]},{"keep":true,"n":4}])";
    QTest::newRow("within the limit")
        << items << 10
        << QByteArray(R"([{"keep":true,"n":1},{"keep":true,"n":[3,{"deeper":"é"}]},)"
                      R"({"keep":true,"n":4}])")
        << 5 << 0;
    QTest::newRow("the limit reached")
        << items << 2 << QByteArray(R"([{"keep":true,"n":1},{"keep":true,"n":[3,{"deeper":"é"}]}])")
        << 4 << 1;
    QTest::newRow("full at once") << items << 0 << QByteArray("[]") << 0 << 5;
    // Items past the limit are not built, but still read: a flaw there fails the whole text.
    QTest::newRow("malformed past the limit")
        << QByteArray(R"([{"keep":true},{"keep":true},{"keep":true] )") << 1 << QByteArray() << 0
        << 0;
    QTest::newRow("too deep past the limit")
        << QByteArray(R"([{"keep":true},)") + nested(65, false) + "]" << 1 << QByteArray() << 0
        << 0;
    QTest::newRow("an object is not filtered")
        << QByteArray(R"({"keep":false,"list":[{"keep":false}]})") << 0
        << QByteArray(R"({"keep":false,"list":[{"keep":false}]})") << 0 << 0;
    // Escaped strings are the lexer's, and land in their places all the same.
    QTest::newRow("an escape in a kept item")
        << QByteArray(R"([{"keep":true,"t":"\t"},{"keep":false},{"keep":true}])") << 1
        << QByteArray(R"([{"keep":true,"t":"\t"}])") << 1 << 2;
}

void TestJsonParse::filterSeesEveryItemAndBuildsOnlyWhatItKeeps()
{
    QFETCH(QByteArray, text);
    QFETCH(int, limit);
    QFETCH(QByteArray, expected);
    QFETCH(int, seen);
    QFETCH(int, skipped);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    RecordingFilter filter{std::size_t(limit)};
    if (expected.isEmpty()) {
        QVERIFY(is_parse_error([&] { return api::parse_json(view, filter); }));
        return;
    }
    const Json parsed = api::parse_json(view, filter);
    QCOMPARE(QString::fromStdString(parsed.dump()),
             QString::fromStdString(Json::parse(expected.toStdString()).dump()));
    QCOMPARE(int(filter.seen.size()), seen);
    QCOMPARE(int(filter.skipped_items), skipped);
    // Whatever the filter judged was the whole item, as Json::parse reads it.
    const Json whole = Json::parse(view);
    for (const Json &item : filter.seen)
        QVERIFY(std::find(whole.begin(), whole.end(), item) != whole.end());
}

QTEST_MAIN(TestJsonParse)
#include "test_json_parse.moc"
