// The node payload key of a build is in its program only scrambled: neither its hex digits nor
// its bytes can be read out of the file, and the program still decrypts with it.
#include "TestPaths.h"
#include "support/ChildProcess.h"
#include "support/OpensslCli.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcessEnvironment>
#include <QtTest>

namespace {

// The probe's key, worked out here: the test's own program holds only the phrase.
QByteArray probe_key()
{
    return QCryptographicHash::hash(QByteArrayLiteral(KEY_PROBE_PHRASE),
                                    QCryptographicHash::Sha256);
}

QByteArray probe_program()
{
    QFile file(QStringLiteral(KEY_PROBE_PATH));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray utf16(const QByteArray &latin1)
{
    const QString text = QString::fromLatin1(latin1);
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

} // namespace

class TestKeyInBinary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void key_cannot_be_read_from_the_program_data();
    void key_cannot_be_read_from_the_program();
    void program_decrypts_with_its_key();
};

void TestKeyInBinary::key_cannot_be_read_from_the_program_data()
{
    QTest::addColumn<QByteArray>("form");
    const QByteArray key = probe_key();
    QTest::newRow("hex digits") << key.toHex();
    QTest::newRow("upper-case hex digits") << key.toHex().toUpper();
    QTest::newRow("hex digits in UTF-16") << utf16(key.toHex());
    QTest::newRow("raw bytes") << key;
    // A key the compiler worked out would sit in the code as 8-byte immediates.
    for (int quarter = 0; quarter < 4; ++quarter)
        QTest::addRow("raw bytes %d to %d", quarter * 8, quarter * 8 + 7)
            << key.mid(quarter * 8, 8);
}

void TestKeyInBinary::key_cannot_be_read_from_the_program()
{
    QFETCH(QByteArray, form);
    const QByteArray program = probe_program();
    QVERIFY2(program.size() > 4096, KEY_PROBE_PATH);
    QVERIFY(!program.contains(form));
}

void TestKeyInBinary::program_decrypts_with_its_key()
{
    const QByteArray plain = R"([{"id":1,"url":"vless://u@203.0.113.1:443#a","tag":"JP"}])";
    const QByteArray payload = openssl_cli::encrypt_payload(plain, probe_key().toHex(),
                                                            "00112233445566778899aabbccddeeff");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The build's own key, not one from the environment.
    environment.remove(QStringLiteral("TARVELO_PAYLOAD_KEY"));
    ChildProcess probe(QStringLiteral(KEY_PROBE_PATH));
    probe.set_environment(environment);
    QVERIFY(probe.run(30000, payload));
    QCOMPARE(probe.output(), plain);
    QCOMPARE(probe.exit_code(), 0);
}

QTEST_GUILESS_MAIN(TestKeyInBinary)
#include "test_key_in_binary.moc"
