/*
 * Checks the reading of UTC time texts, their conversion to Beijing time and the judging of a
 * membership's end time. Table rows feed the first two tests, the membership rows against a fixed
 * moment so that their results never depend on the day they run. A last test uses the real clock.
 * The two functions treat bad text differently: the conversion throws, while the membership check
 * answers false.
 */
#include "api/ServiceTime.h"

#include <QtTest>

#include <stdexcept>

class TestServiceTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void converts_to_beijing_time_data()
    {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("beijing"); // empty: the text must be refused
        // The fraction is dropped, not rounded: 05.812 stays 05.
        QTest::newRow("fraction and Z") << "2026-03-18T08:52:05.812Z"
                                        << "2026-03-18 16:52:05";
        QTest::newRow("Z only") << "2026-03-18T08:52:05Z"
                                << "2026-03-18 16:52:05";
        QTest::newRow("plain") << "2026-03-18T08:52:05"
                               << "2026-03-18 16:52:05";
        // 20:30 plus 8 hours is 28:30, which is 04:30 on the next day.
        QTest::newRow("date rolls over") << "2026-03-18T20:30:00Z"
                                         << "2026-03-19 04:30:00";
        QTest::newRow("year rolls over") << "2025-12-31T16:00:00Z"
                                         << "2026-01-01 00:00:00";
        // 2028 is a leap year, so eight hours after the last second of 28 February falls on the
        // 29th, not on 1 March.
        QTest::newRow("leap day") << "2028-02-28T23:59:59Z"
                                  << "2028-02-29 07:59:59";
        QTest::newRow("white space around") << "  2026-03-18T08:52:05  "
                                            << "2026-03-18 16:52:05";
        QTest::newRow("one-digit fields") << "2026-3-8T8:5:5"
                                          << "2026-03-08 16:05:05";
        QTest::newRow("microseconds, several Z") << "2026-03-18T08:52:05.123456ZZ"
                                                 << "2026-03-18 16:52:05";
        QTest::newRow("space instead of T") << "2026-03-18 08:52:05"
                                            << "";
        // Refused even though +00:00 means UTC: no offset is accepted, only a trailing Z.
        QTest::newRow("offset suffix") << "2026-03-18T08:52:05+00:00"
                                       << "";
        QTest::newRow("date only") << "2026-03-18"
                                   << "";
        QTest::newRow("two-digit year") << "26-03-18T08:52:05"
                                        << "";
        QTest::newRow("three-digit month") << "2026-003-18T08:52:05"
                                           << "";
        QTest::newRow("no such day") << "2026-02-30T08:52:05"
                                     << "";
        QTest::newRow("hour 24") << "2026-03-18T24:00:00"
                                 << "";
        QTest::newRow("trailing text") << "2026-03-18T08:52:05 UTC"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void converts_to_beijing_time()
    {
        QFETCH(QString, utc);
        QFETCH(QString, beijing);
        if (beijing.isEmpty()) {
            bool thrown = false;
            try {
                // Only std::invalid_argument counts as a refusal; any other exception escapes and
                // fails the test.
                api::parse_utc_to_beijing(utc);
            } catch (const std::invalid_argument &) {
                thrown = true;
            }
            QVERIFY(thrown);
            // Going on would parse the refused text again outside the try block.
            return;
        }
        const QDateTime result = api::parse_utc_to_beijing(utc);
        QCOMPARE(result.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), beijing);
        // The text comparison sees only clock digits. The offset of 28800 seconds makes sure the
        // value is marked as UTC+8, not as UTC with shifted digits.
        QCOMPARE(result.offsetFromUtc(), 8 * 3600);
    }

    void judges_membership_data()
    {
        QTest::addColumn<QString>("vip_timer");
        QTest::addColumn<bool>("valid");
        // "now" is 2026-03-18 08:52:05 UTC in every row.
        QTest::newRow("one minute ahead") << "2026-03-18T08:53:05Z" << true;
        QTest::newRow("one second ahead") << "2026-03-18T08:52:06.000Z" << true;
        // Without its fraction the end time is 08:52:05, exactly now, and a membership ending now
        // has already ended.
        QTest::newRow("equal to now") << "2026-03-18T08:52:05.999Z" << false;
        QTest::newRow("one minute ago") << "2026-03-18T08:51:05Z" << false;
        QTest::newRow("next year") << "2027-01-01T00:00:00" << true;
        QTest::newRow("empty") << "" << false;
        // This date and the next lie a year ahead, so only their format can make them invalid.
        QTest::newRow("space instead of T") << "2027-03-18 08:52:05" << false;
        QTest::newRow("offset suffix") << "2027-03-18T08:52:05+00:00" << false;
        QTest::newRow("garbage") << "soon" << false;
    }

    void judges_membership()
    {
        QFETCH(QString, vip_timer);
        QFETCH(bool, valid);
        const QDateTime now(QDate(2026, 3, 18), QTime(8, 52, 5), Qt::UTC);
        QCOMPARE(api::is_vip_valid(vip_timer, now), valid);
    }

    void judges_membership_against_the_clock()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The Z is added as a plain letter, which is correct only because the times passed in are
        // UTC.
        const auto stamp = [](const QDateTime &time) {
            return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        };
        // With no second argument the current time is used. A minute either way outweighs the
        // dropped fraction and the time the test itself takes.
        QVERIFY(api::is_vip_valid(stamp(now.addSecs(60))));
        QVERIFY(!api::is_vip_valid(stamp(now.addSecs(-60))));
        QVERIFY(!api::is_vip_valid(QString()));
    }
};

// Needs no window system, as nothing here uses the GUI.
QTEST_GUILESS_MAIN(TestServiceTime)
#include "test_service_time.moc"
