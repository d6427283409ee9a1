// Region flags and names: the lookups, both platform branches, and the flag label.
#include "ui/widgets/Assets.h"
#include "ui/widgets/Flags.h"

#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Passed as the system argument, these names make both platform branches testable on one machine.
const QString DARWIN = QStringLiteral("Darwin");
const QString LINUX = QStringLiteral("Linux");
const QString WINDOWS = QStringLiteral("Windows");

} // namespace

class TestFlags : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void systemNameComesFromTheKernel();
    void lookups_data();
    void lookups();
    void tablesAgreeOnTheirCodes();
    void flagTextOnlyOnDarwin();
    void imageFlag();
    void letterFallback_data();
    void letterFallback();
    void emojiFlagOnDarwin_data();
    void emojiFlagOnDarwin();
};

void TestFlags::systemNameComesFromTheKernel()
{
#ifdef Q_OS_LINUX
    // Asks the running system, so it is compiled only where the answer is known to be Linux.
    QCOMPARE(widgets::system_name(), LINUX);
    QVERIFY(!widgets::is_darwin());
#endif
    QVERIFY(widgets::is_darwin(DARWIN));
    // The name is matched exactly, so lower case doesn't count.
    QVERIFY(!widgets::is_darwin(QStringLiteral("darwin")));
    QVERIFY(!widgets::is_darwin(WINDOWS));
}

// Each row gives a tag with its expected name, image file and Darwin flag text. Known codes are
// found in any letter case, and a missing image is an empty string.
void TestFlags::lookups_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("darwinFlag");
    QTest::newRow("JP") << "JP"
                        << "日本"
                        << "JP.svg"
                        << "🇯🇵";
    QTest::newRow("jp") << "jp"
                        << "日本"
                        << "JP.svg"
                        << "🇯🇵";
    QTest::newRow("Jp") << "Jp"
                        << "日本"
                        << "JP.svg"
                        << "🇯🇵";
    // UK is an alias: it gives the same name, image and flag as GB.
    QTest::newRow("UK shares GB") << "UK"
                                  << "英国"
                                  << "GB.svg"
                                  << "🇬🇧";
    QTest::newRow("gb") << "gb"
                        << "英国"
                        << "GB.svg"
                        << "🇬🇧";
    // The one known code without an image, which is why the letter fallback tests use it.
    QTest::newRow("TW has no image") << "TW"
                                     << "台湾"
                                     << ""
                                     << "🇹🇼";
    QTest::newRow("AU") << "AU"
                        << "澳大利亚"
                        << "AU.svg"
                        << "🇦🇺";
    QTest::newRow("vn") << "vn"
                        << "越南"
                        << "VN.svg"
                        << "🇻🇳";
    // An unknown code isn't an error. The name becomes the tag plus a fixed suffix, there is no
    // image, and the flag text is the tag in upper case.
    QTest::newRow("TH unknown") << "TH"
                                << "TH加速专线"
                                << ""
                                << "TH";
    // The two fallbacks treat case differently: the name keeps "th" as given, while the flag text
    // turns it into "TH".
    QTest::newRow("th keeps its case in the name") << "th"
                                                   << "th加速专线"
                                                   << ""
                                                   << "TH";
    QTest::newRow("OTHER") << "OTHER"
                           << "OTHER加速专线"
                           << ""
                           << "OTHER";
    // With no tag, only the suffix is left of the name.
    QTest::newRow("empty") << ""
                           << "加速专线"
                           << ""
                           << "";
}

void TestFlags::lookups()
{
    QFETCH(QString, tag);
    QFETCH(QString, name);
    QFETCH(QString, svg);
    QFETCH(QString, darwinFlag);
    QCOMPARE(widgets::tag_to_name(tag), name);
    QCOMPARE(widgets::tag_to_svg(tag), svg);
    // DARWIN is passed in, so the flag column holds on any host.
    QCOMPARE(widgets::tag_to_flag(tag, DARWIN), darwinFlag);
}

// Both the flag and name tables have 16 entries and each flag code has a name, so their codes are
// the same. The image table has 15: the 16 codes less TW. Adding a region therefore means changing
// the tables and these counts together.
void TestFlags::tablesAgreeOnTheirCodes()
{
    QCOMPARE(widgets::TAG_TO_FLAG.size(), 16);
    QCOMPARE(widgets::TAG_TO_NAME.size(), 16);
    QCOMPARE(widgets::TAG_TO_SVG.size(), 15);
    for (auto it = widgets::TAG_TO_FLAG.constBegin(); it != widgets::TAG_TO_FLAG.constEnd(); ++it) {
        QVERIFY2(widgets::TAG_TO_NAME.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(widgets::TAG_TO_SVG.contains(it.key()), it.key() != QLatin1String("TW"));
    }
    // Every image named in the table is in the asset folder, and readable.
    for (const QString &file : widgets::TAG_TO_SVG)
        QVERIFY2(widgets::load_pixmap(file).has_value(), qPrintable(file));
}

void TestFlags::flagTextOnlyOnDarwin()
{
    for (const QString &system : {LINUX, WINDOWS}) {
        QCOMPARE(widgets::tag_to_flag(QStringLiteral("JP"), system), QString());
        // An unknown code gives nothing here either, although on Darwin it would give "TH".
        QCOMPARE(widgets::tag_to_flag(QStringLiteral("TH"), system), QString());
    }
    QCOMPARE(widgets::tag_to_flag(QStringLiteral("JP")), QString());
}

void TestFlags::imageFlag()
{
    // One lower-case code and one alias, both of which lead to an image. No size is passed, so 28
    // by 28 is the default.
    for (const QString &tag : {QStringLiteral("jp"), QStringLiteral("UK")}) {
        // No parent is given, so the test owns the label and has to delete it.
        std::unique_ptr<QLabel> label(widgets::make_flag_widget(tag));
        QCOMPARE(label->size(), QSize(28, 28));
        QVERIFY(label->hasScaledContents());
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(label->text().isEmpty());
        QCOMPARE(label->styleSheet(), QStringLiteral("background: transparent;"));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }
}

// Covers tags without an image. The text is the tag in upper case, cut to two letters. The point
// sizes fit 0.4 of the label size with a minimum of 8: 28 gives 11.2 and so 11, 40 gives 16, and
// 12 would give 4.8 but is held at 8.
void TestFlags::letterFallback_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("points");
    QTest::newRow("TW at 28") << "TW" << 28 << "TW" << 11;
    QTest::newRow("th at 28") << "th" << 28 << "TH" << 11;
    QTest::newRow("OTHER cut to two") << "OTHER" << 28 << "OT" << 11;
    QTest::newRow("small size keeps 8 pt") << "TW" << 12 << "TW" << 8;
    QTest::newRow("large size") << "TW" << 40 << "TW" << 16;
    QTest::newRow("empty") << "" << 28 << "" << 11;
}

void TestFlags::letterFallback()
{
    QFETCH(QString, tag);
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(int, points);
    QWidget parent;
    // The parent on the stack owns this label, so it must not be deleted here as well.
    QLabel *label = widgets::make_flag_widget(tag, size, &parent, LINUX);
    QCOMPARE(label->parentWidget(), &parent);
    QCOMPARE(label->size(), QSize(size, size));
    QCOMPARE(label->text(), text);
    // Without an image the pixmap must be null, or the label would show a picture instead of the
    // letters.
    QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(label->font().pointSize(), points);
    QVERIFY(label->font().bold());
    QCOMPARE(label->styleSheet(), QStringLiteral("background: transparent; color: #E3F2FD;"));
}

// On Darwin the text is used even for codes that have an image, such as JP. Point sizes fit three
// quarters of the label size: 28 gives 21, and 30 gives 22.5, expected as 22.
void TestFlags::emojiFlagOnDarwin_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("points");
    QTest::newRow("jp") << "jp" << 28 << "🇯🇵" << 21;
    QTest::newRow("TW has an emoji") << "TW" << 28 << "🇹🇼" << 21;
    // Unlike the letter fallback, the Darwin text isn't cut to two letters.
    QTest::newRow("OTHER in full") << "OTHER" << 28 << "OTHER" << 21;
    QTest::newRow("size 30") << "HK" << 30 << "🇭🇰" << 22;
}

void TestFlags::emojiFlagOnDarwin()
{
    QFETCH(QString, tag);
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(int, points);
    std::unique_ptr<QLabel> label(widgets::make_flag_widget(tag, size, nullptr, DARWIN));
    QCOMPARE(label->size(), QSize(size, size));
    QCOMPARE(label->text(), text);
    QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(label->font().pointSize(), points);
    // Bold and the light text colour belong to the letter fallback alone, so neither may appear
    // here.
    QVERIFY(!label->font().bold());
    QCOMPARE(label->styleSheet(), QStringLiteral("background: transparent;"));
}

QTEST_MAIN(TestFlags)
#include "test_flags.moc"
