// The home page and its power button: read-outs, states, pulse, painting and the power click
// with its membership gate.
#include "session/SessionManager.h"
#include "support/DialogScript.h"
#include "support/EnvOverride.h"
#include "support/EventWait.h"
#include "support/SlotCall.h"
#include "support/StoredSession.h"
#include "support/WindowHarness.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/widgets/FitLabel.h"
#include "ui/window/MainWindow.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>

namespace {

// Fixed dates far on either side of the present, so membership doesn't depend on the day the tests
// run.
const QString FUTURE = QStringLiteral("2099-12-31T00:00:00");
const QString PAST = QStringLiteral("2001-01-01T00:00:00");

// A minimal node record. The tests use positive ids, because -1 marks the smart entry.
Json node(int id, const char *tag)
{
    return Json{{"id", id}, {"url", "vless://x@127.0.0.1:443"}, {"tag", tag}};
}

// A session store of its own in a fresh folder: no session, a member, or an expired one.
struct Account
{
    enum Kind
    {
        None,
        Member,
        Expired
    };

    StoredSession store;

    // The work sits in a static function so that a window harness, which brings its own store, can
    // be logged in the same way.
    explicit Account(Kind kind) { log_in(store, kind); }
    SessionManager *manager() const { return store.manager(); }

    // None leaves the store untouched, which is what having no session means here. The other two
    // kinds differ only in the membership end date.
    static void log_in(StoredSession &store, Kind kind)
    {
        if (kind != None)
            store.login(Json{{"vip_timer", json::to_std(kind == Member ? FUTURE : PAST)}});
    }
};

// What a modal dialog showed before the test closed it.
struct DialogSeen
{
    QString title;
    QStringList labels;
    QStringList buttons;
};

// Collects the texts of all labels and push buttons at any depth, by value, because the dialog may
// be gone when they are compared. Button order is kept, and one test relies on it.
DialogSeen inspect(QWidget *modal)
{
    DialogSeen seen{modal->windowTitle(), {}, {}};
    for (const QLabel *label : modal->findChildren<QLabel *>())
        seen.labels << label->text();
    for (const QPushButton *button : modal->findChildren<QPushButton *>())
        seen.buttons << button->text();
    return seen;
}

// Clicks the power button with the left mouse button, as a user would.
void press_power(HomePage &page)
{
    QTest::mouseClick(page.power_button(), Qt::LeftButton);
}

// Goes through fromRgba because building a QColor straight from a QRgb would drop the alpha, which
// the halo checks need.
QColor pixel(const QImage &image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

// Equal colour channels within `tolerance` (antialiasing and gradient rounding).
bool near(const QColor &actual, const QColor &wanted, int tolerance = 3)
{
    // Alpha isn't compared, so callers check it separately where it matters.
    return qAbs(actual.red() - wanted.red()) <= tolerance &&
           qAbs(actual.green() - wanted.green()) <= tolerance &&
           qAbs(actual.blue() - wanted.blue()) <= tolerance;
}

// The colour `fraction` of the way from `from` to `to`.
QColor blend(const QColor &from, const QColor &to, double fraction)
{
    // Adding 0.5 before the cut to int rounds to the nearest value, which works because channels
    // between two valid colours are never negative. Example: from 176 to 138 at 50.5/70 gives
    // 148.6, so 149.
    const auto mix = [fraction](int a, int b) { return int(a + (b - a) * fraction + 0.5); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

// Draws the button into an image without showing it. The image starts transparent and the window
// background is left out of the flags, so a pixel the button doesn't paint keeps alpha 0.
QImage render(PowerButton &button)
{
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class TestHome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fmtSpeed_data();
    void fmtSpeed();
    void updateSpeedFillsBothCards();
    void speedCardsStayEqualInTheWindow_data();
    void speedCardsStayEqualInTheWindow();
    void elapsedText_data();
    void elapsedText();
    void timeReadOutTicksAndRestarts();
    void states_data();
    void states();
    void newPageLook();
    void pulseCycle();
    void pulseRestartsFromTransparent();
    void painting_data();
    void painting();
    void onlyLeftPressClicks();
    void nodeCardOpensNodesOnAnyButton();
    void selectedNodeDisplay_data();
    void selectedNodeDisplay();
    void clickWhileBusyDisconnects_data();
    void clickWhileBusyDisconnects();
    void clickWithoutMembershipOffersVip_data();
    void clickWithoutMembershipOffersVip();
    void clickConnectsSelectedNode_data();
    void clickConnectsSelectedNode();
    void clickPicksRandomListElement();
    void clickWithNothingToPickExplains_data();
    void clickWithNothingToPickExplains();
};

// Below 1024 the text is in bytes, below 1048576 in whole KB, and from there in MB with one
// decimal. Exact halves go to the even digit.
void TestHome::fmtSpeed_data()
{
    QTest::addColumn<double>("bps");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0 B/s";
    QTest::newRow("1023") << 1023.0 << "1023 B/s";
    QTest::newRow("1024") << 1024.0 << "1 KB/s";
    // 2560 / 1024 is 2.5 and goes down to 2, while 3584 / 1024 is 3.5 and goes up to 4. Rounding
    // halves up would give 3 for the first.
    QTest::newRow("2560 tie to even") << 2560.0 << "2 KB/s";
    QTest::newRow("3584 tie to even") << 3584.0 << "4 KB/s";
    // The unit is chosen before rounding: 1048575 is still under the MB limit, so 1023.999 KB is
    // shown as 1024 KB and not as 1.0 MB.
    QTest::newRow("1048575 below the MB threshold") << 1048575.0 << "1024 KB/s";
    QTest::newRow("1048576") << 1048576.0 << "1.0 MB/s";
    QTest::newRow("5242880") << 5242880.0 << "5.0 MB/s";
    // The same rule on the decimal: 1.25 becomes 1.2 and 1.75 becomes 1.8. Both are exact in
    // binary, so they are true ties.
    QTest::newRow("1.25 MB tie to even") << 1310720.0 << "1.2 MB/s";
    QTest::newRow("1.75 MB tie to even") << 1835008.0 << "1.8 MB/s";
}

void TestHome::fmtSpeed()
{
    QFETCH(double, bps);
    QFETCH(QString, text);
    QCOMPARE(HomePage::_fmt_speed(bps), text);
}

void TestHome::updateSpeedFillsBothCards()
{
    Account account(Account::Member);
    HomePage page(account.manager());
    // Download comes first, upload second. The two values differ, so swapped labels would be
    // noticed.
    page.update_speed(2560, 5242880);
    QCOMPARE(page.down_speed_label()->text(), QStringLiteral("2 KB/s"));
    QCOMPARE(page.up_speed_label()->text(), QStringLiteral("5.0 MB/s"));
    page.update_speed(0, 0);
    QCOMPARE(page.down_speed_label()->text(), QStringLiteral("0 B/s"));
    QCOMPARE(page.up_speed_label()->text(), QStringLiteral("0 B/s"));
}

// The shrunk column says whether the numbers need a font below the normal 13 points. Long text on
// one side alone is enough to shrink both.
void TestHome::speedCardsStayEqualInTheWindow_data()
{
    QTest::addColumn<double>("down");
    QTest::addColumn<double>("up");
    QTest::addColumn<bool>("shrunk");
    QTest::newRow("idle") << 0.0 << 0.0 << false;
    // Formats as "1024 KB/s", one character longer than the other KB texts, which makes it a hard
    // case for the card's width.
    QTest::newRow("widest download, no upload") << 1048575.0 << 0.0 << true;
    QTest::newRow("no download, widest upload") << 0.0 << 1048575.0 << true;
    QTest::newRow("both wide") << 1048575.0 << 3.4 * 1024 * 1024 << true;
    QTest::newRow("bytes and megabytes") << 1023.0 << 5242880.0 << true;
}

void TestHome::speedCardsStayEqualInTheWindow()
{
    QFETCH(double, down);
    QFETCH(double, up);
    QFETCH(bool, shrunk);
    // The page in the application's own fixed window; its refreshes fail at once, silently.
    const EnvOverride offline("TARVELO_BASE_URL", "https://127.0.0.1:1");
    // Declared after the address override, so the window is destroyed first and never runs without
    // the override.
    WindowHarness harness;
    // Logged in before the window opens, so the window starts out with a member's session.
    Account::log_in(harness.store, Account::Member);
    MainWindow &window = harness.open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    testenv::call_slot(&window, "_show_main");
    HomePage *page = window.home_page();
    // The accessors are cast because the fitted font is only available on FitLabel. A null here
    // would mean that the page uses another kind of label.
    auto *down_label = qobject_cast<FitLabel *>(page->down_speed_label());
    auto *up_label = qobject_cast<FitLabel *>(page->up_speed_label());
    QVERIFY(down_label && up_label);
    QWidget *down_card = down_label->parentWidget();
    QWidget *up_card = up_label->parentWidget();

    page->update_speed(down, up);
    // The new texts change the layout, so it is applied at once. Without this the geometry below
    // could still belong to the old texts.
    testenv::lay_out_now(down_label);
    testenv::lay_out_now(up_label);

    QCOMPARE(window.size(), QSize(300, 560));
    QCOMPARE(down_card->width(), up_card->width());
    QCOMPARE(down_card->geometry().left(), 12);
    // QRect::right() is the last pixel inside, one less than left plus width. For a page 300 wide
    // and a margin of 12, the expected value is 287.
    QCOMPARE(up_card->geometry().right(), page->width() - 1 - 12);
    // One size for both numbers, at which each fits; the labels' own fonts are left alone.
    const QFont font = down_label->fitted_font();
    // Both numbers share one size even if only one of them is too long, so the cards look alike.
    QCOMPARE(up_label->fitted_font().pointSizeF(), font.pointSizeF());
    QCOMPARE(font.pointSizeF() < 13, shrunk);
    for (FitLabel *label : {down_label, up_label}) {
        // Measures the text in the shared font against the room inside each label, so nothing is
        // cut off.
        QVERIFY2(QFontMetrics(font).horizontalAdvance(label->text()) <=
                     label->contentsRect().width(),
                 qPrintable(label->text()));
        // A label's geometry is relative to its card, so this checks that the label ends within
        // the card.
        QVERIFY(label->geometry().right() < label->parentWidget()->width());
        QCOMPARE(label->font().pointSize(), 13);
    }
}

void TestHome::elapsedText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "00 : 00 : 00";
    QTest::newRow("59") << qint64(59) << "00 : 00 : 59";
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
    QTest::newRow("3725") << qint64(3725) << "01 : 02 : 05";
    QTest::newRow("99 hours") << qint64(99 * 3600 + 59 * 60 + 59) << "99 : 59 : 59";
    // 360000 / 3600 is 100. Hours neither wrap into days nor stop at two digits.
    QTest::newRow("360000") << qint64(360000) << "100 : 00 : 00";
}

void TestHome::elapsedText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(HomePage::_fmt_elapsed(seconds), text);
}

// Follows the connection time from the first "connected" to the disconnect. The tick slot is
// called directly to get past an hour at once, and the real timer is left to make just one step.
void TestHome::timeReadOutTicksAndRestarts()
{
    Account account(Account::Member);
    HomePage page(account.manager());
    page.set_state(QStringLiteral("connected"));
    QVERIFY(page.is_timing());
    QCOMPARE(page.timer_label()->text(), QStringLiteral("00 : 00 : 00"));
    for (int i = 0; i < 3725; ++i)
        testenv::call_slot(&page, "_on_timer_tick");
    QCOMPARE(page.timer_label()->text(), QStringLiteral("01 : 02 : 05"));

    // "connected" again restarts the count; the text stays until the next tick.
    page.set_state(QStringLiteral("connected"));
    QVERIFY(page.is_timing());
    QCOMPARE(page.timer_label()->text(), QStringLiteral("01 : 02 : 05"));
    // The count went back to 0 although the old text stayed, so the first tick shows 1 and not
    // 3726.
    testenv::call_slot(&page, "_on_timer_tick");
    QCOMPARE(page.timer_label()->text(), QStringLiteral("00 : 00 : 01"));

    // The real timer drives it too.
    testenv::wait_until(
        [&page] { return page.timer_label()->text() == QLatin1String("00 : 00 : 02"); });

    page.set_state(QStringLiteral("disconnected"));
    // Leaving the connected state stops the timer and, unlike a restart, clears the text
    // immediately.
    QVERIFY(!page.is_timing());
    QCOMPARE(page.timer_label()->text(), QStringLiteral("00 : 00 : 00"));
}

// The halo pulses in both busy states, but the time runs only once connected.
void TestHome::states_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("pulsing");
    QTest::addColumn<bool>("timing");
    QTest::newRow("disconnected") << "disconnected"
                                  << "点击加速"
                                  << "#FFFFFF" << false << false;
    QTest::newRow("connecting") << "connecting"
                                << "连接中..."
                                << "#FFD54F" << true << false;
    QTest::newRow("connected") << "connected"
                               << "已连接"
                               << "#64FFDA" << true << true;
    QTest::newRow("error") << "error"
                           << "连接失败"
                           << "#FF5370" << false << false;
    // An unknown state borrows the text of "disconnected" but not its white colour, and neither
    // pulse nor timer runs.
    QTest::newRow("unknown") << "paused"
                             << "点击加速"
                             << "#1A1A1A" << false << false;
    // State names are matched exactly, including case.
    QTest::newRow("upper case is unknown") << "CONNECTED"
                                           << "点击加速"
                                           << "#1A1A1A" << false << false;
}

void TestHome::states()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QFETCH(bool, pulsing);
    QFETCH(bool, timing);
    Account account(Account::Member);
    HomePage page(account.manager());
    // Start from a running halo and read-out, so that stopping them is seen too.
    page.set_state(QStringLiteral("connected"));
    // Five ticks bring the halo to 30 and the count to 5 seconds, so the zero checks below can't
    // pass by accident.
    for (int i = 0; i < 5; ++i) {
        testenv::call_slot(page.power_button(), "_on_pulse_tick");
        testenv::call_slot(&page, "_on_timer_tick");
    }

    page.set_state(state);
    QCOMPARE(page.status_label()->text(), text);
    QCOMPARE(page.status_label()->styleSheet(),
             QStringLiteral("color: %1; font-size: 16px; font-weight: bold; "
                            "background: transparent;")
                 .arg(colour));
    // The button keeps the name it was given, even when it doesn't know that state.
    QCOMPARE(page.power_button()->state(), state);
    QCOMPARE(page.power_button()->is_pulsing(), pulsing);
    // Opacity is compared only when the pulse is off, since a switch between the two busy states
    // carries it over.
    if (!pulsing)
        QCOMPARE(page.power_button()->pulse_alpha(), 0);
    QCOMPARE(page.is_timing(), timing);
    if (!timing)
        QCOMPARE(page.timer_label()->text(), QStringLiteral("00 : 00 : 00"));
}

// The look before any state, speed or node is set. No session manager is needed for this, because
// nothing is clicked.
void TestHome::newPageLook()
{
    HomePage page(nullptr);
    QCOMPARE(page.node_name()->text(), QStringLiteral("智能选择"));
    // With nothing selected the flag area still shows a picture, the one for smart selection.
    QVERIFY(!page.node_flag()->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(page.node_flag()->size(), QSize(44, 36));
    QCOMPARE(page.status_label()->text(), QStringLiteral("点击加速"));
    QCOMPARE(page.status_label()->font().pointSize(), 16);
    QCOMPARE(page.timer_label()->text(), QStringLiteral("00 : 00 : 00"));
    QCOMPARE(page.down_speed_label()->text(), QStringLiteral("0 B/s"));
    QCOMPARE(page.up_speed_label()->text(), QStringLiteral("0 B/s"));
    QCOMPARE(page.power_button()->state(), QStringLiteral("disconnected"));
    QCOMPARE(page.power_button()->size(), QSize(200, 200));
    QVERIFY(!page.power_button()->is_pulsing());
    QVERIFY(page.selected_node().is_null());
}

// Walks one full cycle tick by tick. Opacity moves by 6 each time, from 0 up to 180 in 30 ticks
// and back to 0 in 30 more.
void TestHome::pulseCycle()
{
    PowerButton button;
    button.set_state(QStringLiteral("connecting"));
    QVERIFY(button.is_pulsing());
    QCOMPARE(button.pulse_interval(), 30);
    QCOMPARE(button.pulse_alpha(), 0);

    QList<int> seen;
    for (int i = 0; i < 60; ++i) {
        testenv::call_slot(&button, "_on_pulse_tick");
        seen << button.pulse_alpha();
    }
    QCOMPARE(seen.at(0), 6);
    // Index 29 holds the 30th tick, and 30 times 6 is 180. The next tick already goes down, so the
    // peak lasts one tick.
    QCOMPARE(seen.at(29), 180); // 30 ticks up
    QCOMPARE(seen.at(30), 174);
    QCOMPARE(seen.at(59), 0); // 30 ticks down
    QVERIFY(*std::max_element(seen.begin(), seen.end()) == 180);
    QVERIFY(*std::min_element(seen.begin(), seen.end()) == 0);
    // The direction turns in the same tick that reaches 0, so the following tick rises at once
    // with no pause at the bottom.
    QVERIFY(button.pulse_growing());
    testenv::call_slot(&button, "_on_pulse_tick");
    QCOMPARE(button.pulse_alpha(), 6);

    // The state switch between the two busy states keeps opacity and direction.
    button.set_state(QStringLiteral("connected"));
    QCOMPARE(button.pulse_alpha(), 6);
    QVERIFY(button.pulse_growing());

    // The real timer moves it.
    const int before = button.pulse_alpha();
    // The ticks above were called by hand, so this shows that the button's own timer is connected
    // to the same slot.
    testenv::wait_until([&button, before] { return button.pulse_alpha() != before; });
}

// Stopping the pulse resets the opacity but not the direction, and this test pins down what that
// does to the next start.
void TestHome::pulseRestartsFromTransparent()
{
    PowerButton button;
    button.set_state(QStringLiteral("connected"));
    for (int i = 0; i < 35; ++i) // up to 180, then five steps down
        testenv::call_slot(&button, "_on_pulse_tick");
    // 30 ticks reach 180, and five more take off 6 each: 180 - 30 = 150.
    QCOMPARE(button.pulse_alpha(), 150);
    QVERIFY(!button.pulse_growing());

    button.set_state(QStringLiteral("error"));
    QVERIFY(!button.is_pulsing());
    QCOMPARE(button.pulse_alpha(), 0);
    QVERIFY(!button.pulse_growing()); // the direction is left as it was

    button.set_state(QStringLiteral("connecting"));
    testenv::call_slot(&button, "_on_pulse_tick"); // only turns the direction
    QCOMPARE(button.pulse_alpha(), 0);
    // Opacity was 0 and the direction still downward, so the first tick has nothing to take off
    // and just turns around. The halo starts to grow on the second tick.
    QVERIFY(button.pulse_growing());
    testenv::call_slot(&button, "_on_pulse_tick");
    QCOMPARE(button.pulse_alpha(), 6);
}

void TestHome::painting_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("halo");  // empty: no halo drawn
    QTest::addColumn<QString>("ring");  // the middle disc's colour at its centre
    QTest::addColumn<QString>("inner"); // the square's colour at its top
    QTest::newRow("disconnected") << "disconnected" << 0 << ""
                                  << "#B0BCDC"
                                  << "#2A2A2A";
    // 30 ticks bring the halo to its peak of 180, where its colour is easiest to compare.
    QTest::newRow("connecting") << "connecting" << 30 << "#FFD54F"
                                << "#FFD54F"
                                << "#1A3A1A";
    QTest::newRow("connected") << "connected" << 30 << "#64FFDA"
                               << "#64FFDA"
                               << "#0A2A1A";
    QTest::newRow("error") << "error" << 0 << ""
                           << "#FF5370"
                           << "#3A0A0A";
    // "idle" isn't a known state. The expected colours equal those of the "disconnected" row.
    QTest::newRow("unknown drawn as disconnected") << "idle" << 0 << ""
                                                   << "#B0BCDC"
                                                   << "#2A2A2A";
}

// Samples single pixels at places where just one part of the button is visible. The button is 200
// by 200, so distances are measured from the centre at (100, 100).
void TestHome::painting()
{
    QFETCH(QString, state);
    QFETCH(int, ticks);
    QFETCH(QString, halo);
    QFETCH(QString, ring);
    QFETCH(QString, inner);
    PowerButton button;
    button.set_state(state);
    for (int i = 0; i < ticks; ++i)
        testenv::call_slot(&button, "_on_pulse_tick");
    const QImage image = render(button);

    // Between the outer ring (radius 88) and the halo's edge (radius 95).
    const QColor halo_pixel = pixel(image, 100, 8);
    // The sampled pixel has its middle at y 8.5, which is 91.5 from the centre and so falls
    // between the two radii.
    if (halo.isEmpty()) {
        QCOMPARE(halo_pixel.alpha(), 0);
    } else {
        // The halo's alpha equals the pulse opacity after 30 ticks. One step of difference is
        // allowed for rounding.
        QVERIFY(qAbs(halo_pixel.alpha() - 180) <= 1);
        QVERIFY2(near(halo_pixel, QColor(halo)), qPrintable(halo_pixel.name()));
    }
    // Outside the halo nothing is drawn.
    QCOMPARE(pixel(image, 2, 2).alpha(), 0);
    // The middle disc, just right of the square: its radial gradient is 50/70 of the way from
    // the state's ring colour to "#8A9CC8".
    const QColor disc = pixel(image, 150, 100);
    // The pixel's middle is at x 150.5, so the exact fraction is 50.5/70. When disconnected, red
    // goes from 176 towards 138 and comes out near 149.
    QVERIFY2(near(disc, blend(QColor(ring), QColor("#8A9CC8"), 50.5 / 70)),
             qPrintable(disc.name()));
    // The square's gradient starts at its top with the state's inner colour.
    const QColor square_top = pixel(image, 70, 60);
    QVERIFY2(near(square_top, QColor(inner)), qPrintable(square_top.name()));
    // The glyph: the stroke on the vertical axis, the ring's left side, and its opening on the
    // right.
    const QColor white(Qt::white);
    // Full white without tolerance: these points must lie well inside the strokes, away from their
    // softened edges.
    QCOMPARE(pixel(image, 100, 84), white);
    QCOMPARE(pixel(image, 84, 98), white);
    // Mirrors the point at x 84 across the axis. The result passes if at least one channel is more
    // than 60 away from white, so a slight tint wouldn't be taken for the opening.
    QVERIFY(!near(pixel(image, 116, 98), white, 60));
}

// The button reports a click on the press and not on the release, and other mouse buttons are
// ignored, both on the bare button and inside the page.
void TestHome::onlyLeftPressClicks()
{
    PowerButton button;
    QSignalSpy clicks(&button, &PowerButton::clicked);
    QTest::mousePress(&button, Qt::RightButton);
    QTest::mousePress(&button, Qt::MiddleButton);
    QCOMPARE(clicks.count(), 0);
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1); // on press, before any release
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);

    // A right click on the page's button changes nothing either. With nothing to connect to, a
    // click that got through would open a notice: the script closes it, so the test fails
    // instead of waiting for ever.
    Account account(Account::Member);
    HomePage page(account.manager());
    QSignalSpy connects(&page, &HomePage::request_connect);
    QSignalSpy disconnects(&page, &HomePage::request_disconnect);
    // Has no steps, because no dialog is expected. The list of dialogs it has seen must stay
    // empty.
    DialogScript no_dialogs;
    QTest::mouseClick(page.power_button(), Qt::RightButton);
    QCOMPARE(connects.count(), 0);
    QCOMPARE(disconnects.count(), 0);
    QCOMPARE(no_dialogs.seen(), QStringList());
}

void TestHome::nodeCardOpensNodesOnAnyButton()
{
    Account account(Account::Member);
    HomePage page(account.manager());
    // The page is given a size and shown so that the card and its text are laid out and can take
    // mouse events.
    page.resize(300, 504);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy opens(&page, &HomePage::navigate_to_nodes);
    QTest::mousePress(page.node_card(), Qt::RightButton);
    QCOMPARE(opens.count(), 1);
    // The press lands on the name label inside the card and must still reach the card, so the
    // children may not swallow it.
    QTest::mousePress(page.node_name(), Qt::LeftButton); // a press on the card's text counts
    QCOMPARE(opens.count(), 2);
}

// The name and flag shown for each kind of record. A tag with a picture leaves the flag text
// empty, and one without a picture shows letters in its place.
void TestHome::selectedNodeDisplay_data()
{
    QTest::addColumn<QString>("record"); // JSON text, "null" for none
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << "null"
                          << "智能选择" << true << "";
    // The id decides here: -1 is shown exactly like no selection, and its tag isn't used for the
    // name.
    QTest::newRow("smart entry") << R"({"id": -1, "tag": "智能"})"
                                 << "智能选择" << true << "";
    QTest::newRow("jp") << R"({"id": 3, "url": "", "tag": "jp"})"
                        << "日本" << true << "";
    QTest::newRow("TW has no image") << R"({"id": 4, "tag": "TW"})"
                                     << "台湾" << false << "TW";
    // The name keeps the tag as written, while the flag is cut to two letters in upper case: "thx"
    // gives "TH".
    QTest::newRow("unknown code") << R"({"id": 5, "tag": "thx"})"
                                  << "thx加速专线" << false << "TH";
    QTest::newRow("no tag") << R"({"id": 6})"
                            << "加速专线" << false << "";
}

void TestHome::selectedNodeDisplay()
{
    QFETCH(QString, record);
    QFETCH(QString, name);
    QFETCH(bool, image);
    QFETCH(QString, text);
    HomePage page(nullptr);
    // Show something else first, so that each case has to replace it.
    page.set_selected_node(Json{{"id", 9}, {"tag", "TW"}});
    // The text "null" parses to a null record, so clearing the selection runs through the same
    // code as the other rows.
    const Json node = Json::parse(record.toStdString());
    page.set_selected_node(node);
    QCOMPARE(page.selected_node(), node);
    QCOMPARE(page.node_name()->text(), name);
    QCOMPARE(!page.node_flag()->pixmap(Qt::ReturnByValue).isNull(), image);
    QCOMPARE(page.node_flag()->text(), text);
    // The flag area keeps its 44 by 36 size with a picture and with letters, so the card doesn't
    // shift between nodes.
    QCOMPARE(page.node_flag()->size(), QSize(44, 36));
}

void TestHome::clickWhileBusyDisconnects_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("connecting") << "connecting";
    QTest::newRow("connected") << "connected";
}

// While connecting or connected, a click means stop. It sends one disconnect request and never
// reaches the membership check or the connect path.
void TestHome::clickWhileBusyDisconnects()
{
    QFETCH(QString, state);
    // Even without membership: stopping is always allowed.
    Account account(Account::None);
    HomePage page(account.manager());
    page.set_state(state);
    QSignalSpy disconnects(&page, &HomePage::request_disconnect);
    QSignalSpy connects(&page, &HomePage::request_connect);
    press_power(page);
    QCOMPARE(disconnects.count(), 1);
    QCOMPARE(connects.count(), 0);
}

void TestHome::clickWithoutMembershipOffersVip_data()
{
    // Passed as int because the Kind enum isn't registered as a metatype. The test casts it back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("choice"); // a button's text, or "Escape"
    QTest::addColumn<bool>("toVip");
    QTest::newRow("no session, recharge") << int(Account::None) << "去充值" << true;
    QTest::newRow("expired, recharge") << int(Account::Expired) << "去充值" << true;
    QTest::newRow("expired, cancel") << int(Account::Expired) << "取消" << false;
    // Escape counts as a refusal, the same as the cancel button, so it must not lead to the
    // membership page.
    QTest::newRow("no session, Escape") << int(Account::None) << "Escape" << false;
}

void TestHome::clickWithoutMembershipOffersVip()
{
    QFETCH(int, kind);
    QFETCH(QString, choice);
    QFETCH(bool, toVip);
    Account account(static_cast<Account::Kind>(kind));
    QWidget window;
    // Created with the window as its parent, which deletes it, so there must be no second delete.
    auto *page = new HomePage(account.manager(), &window);
    window.resize(300, 560);
    window.show();
    // There is a node in the list and one selected, so the missing membership is the only thing
    // that can hold the connection back.
    page->set_nodes(Json::array({node(1, "JP")}));
    page->set_selected_node(node(1, "JP"));

    QSignalSpy vip(page, &HomePage::navigate_to_vip);
    QSignalSpy connects(page, &HomePage::request_connect);
    DialogSeen seen;
    QWidget *owner = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    int width = 0;
    DialogScript script;
    script.then([&](QWidget *modal) {
        seen = inspect(modal);
        owner = modal->parentWidget();
        modality = modal->windowModality();
        width = modal->width();
        // Escape goes to the dialog as a key. Any other choice names the button to click.
        if (choice == QLatin1String("Escape"))
            QTest::keyClick(modal, Qt::Key_Escape);
        else
            QTest::mouseClick(DialogScript::button(modal, choice), Qt::LeftButton);
    });
    page->set_state(QStringLiteral("error")); // a failed attempt still takes the connect path
    press_power(*page);

    QCOMPARE(seen.title, QStringLiteral("会员提示"));
    QVERIFY(seen.labels.contains(QStringLiteral("👑")));
    QVERIFY(seen.labels.contains(QStringLiteral("您的会员已到期或未开通\n请先充值会员")));
    // Compared as an ordered list, so cancel has to come before recharge.
    QCOMPARE(seen.buttons, QStringList({QStringLiteral("取消"), QStringLiteral("去充值")}));
    // The page asks for the dialog, but the top-level window must own it, so that it blocks the
    // whole window.
    QCOMPARE(owner, &window);
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(width, 260);
    QCOMPARE(vip.count(), toVip ? 1 : 0);
    // Holds for the recharge choice too: it only opens the membership page and doesn't go on to
    // connect.
    QCOMPARE(connects.count(), 0);
    QVERIFY(window.findChildren<QDialog *>().isEmpty()); // not left behind
}

// Both idle states lead to a connect. The smart entry is handed on as it is, so the page doesn't
// choose a node in its place.
void TestHome::clickConnectsSelectedNode_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("record");
    QTest::newRow("disconnected, JP") << "disconnected"
                                      << R"({"id": 3, "url": "vless://a@b:1", "tag": "JP"})";
    QTest::newRow("error, JP") << "error"
                               << R"({"id": 3, "url": "vless://a@b:1", "tag": "JP"})";
    QTest::newRow("smart entry unchanged") << "disconnected"
                                           << R"({"id": -1, "tag": "智能"})";
    QTest::newRow("extra keys kept") << "disconnected"
                                     << R"({"tag": "US", "id": 8, "extra": [1, 2]})";
}

void TestHome::clickConnectsSelectedNode()
{
    QFETCH(QString, state);
    QFETCH(QString, record);
    Account account(Account::Member);
    HomePage page(account.manager());
    // The selected records aren't in this list, which shows that the page sends the selection
    // itself and doesn't look it up by id.
    page.set_nodes(Json::array({node(1, "JP"), node(2, "HK")}));
    const Json selected = Json::parse(record.toStdString());
    page.set_selected_node(selected);
    page.set_state(state);
    QSignalSpy connects(&page, &HomePage::request_connect);
    QSignalSpy disconnects(&page, &HomePage::request_disconnect);
    // One press must give exactly one connect request and no disconnect.
    press_power(page);
    QCOMPARE(connects.count(), 1);
    QCOMPARE(disconnects.count(), 0);
    // Byte for byte, member order included.
    QCOMPARE(connects.at(0).at(0).value<Json>().dump(), selected.dump());
}

// With nothing selected, a click picks from the node list at random. The test presses often enough
// to see each of the three nodes.
void TestHome::clickPicksRandomListElement()
{
    Account account(Account::Member);
    HomePage page(account.manager());
    const Json nodes = Json::array({node(1, "JP"), node(2, "HK"), node(3, "US")});
    page.set_nodes(nodes);
    QSignalSpy connects(&page, &HomePage::request_connect);
    std::set<int> picked;
    // Nothing answers the requests, so the page never turns busy and each press asks to connect
    // again instead of disconnecting.
    for (int i = 0; i < 200; ++i)
        press_power(page);
    QCOMPARE(connects.count(), 200);
    for (const QList<QVariant> &call : connects) {
        const Json chosen = call.at(0).value<Json>();
        QVERIFY(std::find(nodes.begin(), nodes.end(), chosen) != nodes.end());
        picked.insert(chosen.at("id").get<int>());
    }
    // If the three are equally likely, the chance that a given one is missed 200 times is (2/3) to
    // the power of 200, about 6 in 10^36, so this won't fail by luck.
    QCOMPARE(picked.size(), size_t(3)); // every element can come up
    // The page still shows smart selection and keeps nothing selected.
    QCOMPARE(page.node_name()->text(), QStringLiteral("智能选择"));
    // The random pick goes out with the request but isn't stored, so the next click picks afresh.
    QVERIFY(page.selected_node().is_null());
}

void TestHome::clickWithNothingToPickExplains_data()
{
    QTest::addColumn<QString>("selected"); // JSON text
    QTest::addColumn<QString>("nodes");
    QTest::newRow("nothing selected, empty list") << "null"
                                                  << "[]";
    // An empty record isn't the same as none. It gets the notice even though the list has a node,
    // so there is no random pick in this case.
    QTest::newRow("empty record selected") << "{}"
                                           << R"([{"id": 1, "tag": "JP"}])";
}

void TestHome::clickWithNothingToPickExplains()
{
    QFETCH(QString, selected);
    QFETCH(QString, nodes);
    Account account(Account::Member);
    QWidget window;
    auto *page = new HomePage(account.manager(), &window);
    page->set_nodes(Json::parse(nodes.toStdString()));
    page->set_selected_node(Json::parse(selected.toStdString()));
    window.show();
    QSignalSpy connects(page, &HomePage::request_connect);
    DialogSeen seen;
    DialogScript script;
    // Queued before the press, which doesn't return until the notice has been closed.
    script.then([&](QWidget *modal) {
        seen = inspect(modal);
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    press_power(*page);
    QCOMPARE(seen.title, QStringLiteral("提示"));
    QVERIFY(seen.labels.contains(QStringLiteral("暂无可用节点，请稍后重试")));
    // Explaining replaces connecting: after the notice is closed, no request may follow.
    QCOMPARE(connects.count(), 0);
}

QTEST_MAIN(TestHome)
#include "test_home.moc"
