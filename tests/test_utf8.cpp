// The one UTF-8 reader of the client: the strict check (the payload key, the node list) and the
// lossy decoding (share links) follow the same rules, on the examples of the Unicode
// standard's replacement practice.
#include "api/Hex.h"
#include "api/Utf8.h"

#include <QtTest>

#include <string>

namespace {

// U+FFFD repeated count times, so a row states how many replacements a malformed run must give.
QString replacements(int count)
{
    return QString(count, QChar::ReplacementCharacter);
}

} // namespace

// Qt Test runs each check once per row of the matching _data slot, so a new byte sequence needs
// only a new row.
class TestUtf8 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void check_and_decoding_agree_data();
    void check_and_decoding_agree();
    void hex_digits();
};

void TestUtf8::check_and_decoding_agree_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("empty") << QByteArray() << true << QString();
    // Seventeen bytes: two runs of eight and one byte left over.
    QTest::newRow("ASCII across eight-byte runs")
        << QByteArray("abcdefghijklmnopq") << true << QStringLiteral("abcdefghijklmnopq");
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x87\xAF") << true
        << QStringLiteral("é日") + QString::fromUtf8("\xF0\x9F\x87\xAF");
    QTest::newRow("the highest code point")
        << QByteArray("\xF4\x8F\xBF\xBF") << true << QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("a lone continuation byte")
        << QByteArray("a\x80z") << false << QStringLiteral("a") + replacements(1) + "z";
    // C0 can start no valid sequence, so AF stands alone and gets its own replacement.
    QTest::newRow("overlong two bytes: one each")
        << QByteArray("\xC0\xAF") << false << replacements(2);
    // After E0 the second byte must lie in A0..BF. 80 does not, so E0 is replaced alone, then 80
    // and BF.
    QTest::newRow("overlong three bytes: the lead, then each")
        << QByteArray("\xE0\x80\xBF") << false << replacements(3);
    // ED allows only 80..9F next; A0 would encode U+D800.
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << false << replacements(3);
    // F4 allows at most 8F next, the limit that U+10FFFF just meets.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << replacements(4);
    // E6 97 is a correct start of a character, so both bytes share one replacement.
    QTest::newRow("truncated three bytes: one for the whole prefix")
        << QByteArray("x\xE6\x97") << false << QStringLiteral("x") + replacements(1);
    // The byte that breaks a sequence is not swallowed: it is read again as the start of the next
    // character.
    QTest::newRow("broken by ASCII, which stays")
        << QByteArray("\xF0\x9F\x87y") << false << replacements(1) + QStringLiteral("y");
    // Unicode's own example (table 3-8): eight replacements and the final "A".
    QTest::newRow("the standard's example") << QByteArray("\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41")
                                            << false << replacements(8) + QStringLiteral("A");
    QTest::newRow("bytes that never occur") << QByteArray("\xFE\xFF") << false << replacements(2);
}

void TestUtf8::check_and_decoding_agree()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, decoded);
    // The explicit length makes the view independent of a terminating zero.
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    QCOMPARE(api::is_valid_utf8(view), valid);
    QCOMPARE(api::decode_utf8(view), decoded);
    // Qt's own decoder is a second witness, asked for valid input only; malformed rows rest on the
    // decoded column.
    if (valid)
        QCOMPARE(api::decode_utf8(view), QString::fromUtf8(bytes));
}

void TestUtf8::hex_digits()
{
    const QString digits = QStringLiteral("0123456789abcdefABCDEF");
    // Indexes 16 to 21 are the capitals: 'A' at 16 gives 10, 'F' at 21 gives 15.
    for (int i = 0; i < digits.size(); ++i)
        QCOMPARE(api::hex_digit(digits.at(i).unicode()), i < 16 ? i : i - 6);
    // These include the direct neighbours of the three digit ranges, such as '/' before '0' and
    // ':' after '9', and full-width forms that only look like digits.
    for (const char32_t other : {U'g', U'G', U'/', U':', U'@', U'`', U' ', U'\0', U'０', U'ａ'})
        QCOMPARE(api::hex_digit(other), -1);
}

QTEST_MAIN(TestUtf8)
#include "test_utf8.moc"
