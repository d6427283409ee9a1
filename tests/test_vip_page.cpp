// The membership page: plan loading and layout, selection, texts, the user card, scrolling.
#include "support/AnswerGate.h"
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/ScriptedAccountService.h"
#include "support/TextInk.h"
#include "support/VipPageHarness.h"
#include "ui/pages/vip/PlanCard.h"
#include "ui/pages/vip/PlanProduct.h"
#include "ui/pages/vip/VipPage.h"
#include "ui/pages/vip/VipUserCard.h"
#include "ui/widgets/FitLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Label and value carry the same text, so a test can read the label back from the card's title,
// which is filled from value. Price and average are fixed because the callers check only layout
// and selection.
Json products_with_labels(const QStringList &labels)
{
    Json list = Json::array();
    for (const QString &label : labels)
        list.push_back({{"label", json::to_std(label)},
                        {"value", json::to_std(label)},
                        {"price", 10},
                        {"average", 1}});
    return list;
}

// The names are plan0, plan1 and so on, numbered like the card indexes. None contains "quarter",
// so these lists never trigger the preselection of the quarter plan. A count of 0 gives an empty
// JSON array.
Json products_of_count(int count)
{
    QStringList labels;
    for (int i = 0; i < count; ++i)
        labels << QStringLiteral("plan%1").arg(i);
    return products_with_labels(labels);
}

// The plan area as text: "F" for a full-width card, "HH" for a row of two half-width cards,
// "text:..." for a line of text; entries joined by "|".
QString describe_plan_area(const VipPage &page)
{
    QStringList parts;
    QVBoxLayout *area = page.plan_area();
    // An item without a widget, such as a spacer, yields a null pointer; both casts then give null
    // and the item adds no entry.
    for (int i = 0; i < area->count(); ++i) {
        QWidget *widget = area->itemAt(i)->widget();
        if (auto *card = qobject_cast<PlanCard *>(widget)) {
            // "?" marks a card of the wrong width for its place: a half-width card standing alone
            // here, a full-width one inside a row below. No expected layout contains it, so the
            // comparison fails and shows where.
            parts << (card->is_full_width() ? QStringLiteral("F") : QStringLiteral("?"));
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            parts << QStringLiteral("text:") + label->text();
        } else if (widget) {
            QString row;
            // The container is searched for its cards, so a row with a single half-width card
            // reads "H" and differs from "HH".
            for (PlanCard *card : widget->findChildren<PlanCard *>())
                row += card->is_full_width() ? QStringLiteral("?") : QStringLiteral("H");
            parts << row;
        }
    }
    return parts.join(QLatin1Char('|'));
}

// A pixel inside the card's left margin, away from any text.
QColor card_fill(PlanCard *card)
{
    // grab() renders the widget on the spot, so a selection made just before is visible without
    // waiting for a paint event.
    const QImage image = card->grab().toImage();
    return image.pixelColor(6, image.height() / 2);
}

// Red above 240 and blue below 160. The blue limits of this check and of looks_cream leave a gap
// from 160 to 224, so no colour passes both, and a shade in between fails either way instead of
// being taken for one of them.
bool looks_gold(const QColor &color)
{
    return color.blue() < 0xA0 && color.red() > 0xF0;
}

// Separated from gold by blue alone, as the red limit is the same; pure white would pass too.
bool looks_cream(const QColor &color)
{
    return color.blue() > 0xE0 && color.red() > 0xF0;
}

} // namespace

// The tests share one scripted service and follow one order: set the service's answers, construct
// a VipPageHarness, wait until idle, then look at the page. The answers must come first because
// the page is already loading its plans when the harness has been constructed. Checks of the
// loading state therefore stand between construction and the wait.
class TestVipPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void plans_are_laid_out_by_count_data();
    void plans_are_laid_out_by_count();
    void quarter_plan_is_selected_first_data();
    void quarter_plan_is_selected_first();
    void click_moves_the_gold_to_the_clicked_plan();
    void plan_area_reports_empty_and_failed_loads_data();
    void plan_area_reports_empty_and_failed_loads();
    void failed_plans_load_again_when_the_page_opens_again();
    void card_shows_price_texts();
    void product_texts_data();
    void product_texts();
    void user_card_shows_the_session();
    void user_card_ends_a_long_name_with_an_ellipsis();
    void buy_without_plans_asks_to_wait_data();
    void buy_without_plans_asks_to_wait();
    void wheel_moves_the_page_by_a_third_of_the_delta_data();
    void wheel_moves_the_page_by_a_third_of_the_delta();
    void scroll_bar_is_never_visible();

private:
    // Created in initTestCase and kept for the whole run; init only resets it between tests.
    std::unique_ptr<ScriptedAccountService> _service;
};

void TestVipPage::initTestCase()
{
    _service = std::make_unique<ScriptedAccountService>();
}

// Qt Test calls this before each test function and again before each data row. The exact request
// counts checked below rely on it, since they would otherwise include the requests of earlier
// rows.
void TestVipPage::init()
{
    _service->reset();
}

// An odd count puts the first plan on a full-width card and pairs the rest; an even count has
// pairs only. Five plans thus give one wide card and two rows.
void TestVipPage::plans_are_laid_out_by_count_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("layout");
    QTest::newRow("one") << 1 << "F";
    QTest::newRow("two") << 2 << "HH";
    QTest::newRow("three") << 3 << "F|HH";
    QTest::newRow("four") << 4 << "HH|HH";
    QTest::newRow("five") << 5 << "F|HH|HH";
}

void TestVipPage::plans_are_laid_out_by_count()
{
    QFETCH(int, count);
    QFETCH(QString, layout);
    _service->offer_products(products_of_count(count));
    VipPageHarness under_test;
    under_test.wait_until_idle();

    QCOMPARE(describe_plan_area(under_test.page), layout);
    const QVector<PlanCard *> &cards = under_test.page.plan_cards();
    QCOMPARE(cards.size(), count);
    for (int i = 0; i < count; ++i) {
        // Index and title together prove that the cards keep the order of the service's list,
        // whichever row they land in.
        QCOMPARE(cards[i]->index(), i);
        QCOMPARE(cards[i]->title_label()->text(), QStringLiteral("plan%1").arg(i));
    }
    // The two cards of a row share its width.
    if (count >= 2) {
        // Whatever the count, the last two cards form a row: with three plans these are cards 1
        // and 2, below the wide card 0. Their y values are comparable because both are relative to
        // the same row container.
        PlanCard *left = cards[count - 2];
        PlanCard *right = cards[count - 1];
        QCOMPARE(left->width(), right->width());
        QCOMPARE(left->y(), right->y());
    }
}

// The word is found in any letter case and anywhere in the label, so "vip_quarter" counts. With
// two matches the first wins, and with none the selection falls back to index 0.
void TestVipPage::quarter_plan_is_selected_first_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<int>("selected");
    QTest::newRow("Quarter among four") << QStringList{"week", "month", "Quarter", "year"} << 2;
    QTest::newRow("no quarter") << QStringList{"week", "month", "year"} << 0;
    QTest::newRow("first of two") << QStringList{"week", "vip_quarter", "QUARTER2"} << 1;
}

void TestVipPage::quarter_plan_is_selected_first()
{
    QFETCH(QStringList, labels);
    QFETCH(int, selected);
    _service->offer_products(products_with_labels(labels));
    VipPageHarness under_test;
    under_test.wait_until_idle();

    QCOMPARE(under_test.page.selected_index(), selected);
    // Checking the other cards for cream as well proves that the highlight is on one card only,
    // and that it agrees with selected_index().
    for (PlanCard *card : under_test.page.plan_cards()) {
        const QColor fill = card_fill(card);
        if (card->index() == selected)
            QVERIFY2(looks_gold(fill), qPrintable(fill.name()));
        else
            QVERIFY2(looks_cream(fill), qPrintable(fill.name()));
    }
}

void TestVipPage::click_moves_the_gold_to_the_clicked_plan()
{
    _service->offer_products(products_with_labels({"week", "month", "quarter", "year"}));
    VipPageHarness under_test;
    under_test.wait_until_idle();
    // A copy of the pointer list; the cards themselves still belong to the page, so they are valid
    // only while under_test lives.
    const QVector<PlanCard *> cards = under_test.page.plan_cards();

    // Any mouse button selects, and the press alone is enough.
    QTest::mousePress(cards[0], Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(under_test.page.selected_index(), 0);
    QVERIFY(looks_gold(card_fill(cards[0])));
    // Card 2 is the quarter plan and was gold from the start, so this shows that the preselected
    // card loses its highlight too.
    QVERIFY(looks_cream(card_fill(cards[2])));

    // Clicking a price label inside a card selects that card too.
    QTest::mouseClick(cards[3]->price_label(), Qt::LeftButton);
    QCOMPARE(under_test.page.selected_index(), 3);
    QVERIFY(looks_gold(card_fill(cards[3])));
    QVERIFY(looks_cream(card_fill(cards[0])));
    // Selecting starts nothing else.
    QVERIFY(_service->requests_to("/pays/").empty());
}

void TestVipPage::plan_area_reports_empty_and_failed_loads_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("layout");
    QTest::newRow("empty list") << 200 << QByteArray(R"({"code":200,"data":[]})")
                                << "text:暂无套餐";
    // A successful answer without a data field counts as an empty list, not as a failure.
    QTest::newRow("no data") << 200 << QByteArray(R"({"code":200})") << "text:暂无套餐";
    // The transport succeeded with status 200 here; the code inside the body alone makes this a
    // failure.
    QTest::newRow("service error")
        << 200 << QByteArray(R"({"code":500,"msg":"x"})") << "text:套餐加载失败";
    // The body is not JSON, so neither a code nor a message can be read from it, and the page must
    // still end in its failure text.
    QTest::newRow("HTML error page")
        << 502 << QByteArray("<html>bad gateway</html>") << "text:套餐加载失败";
    // An object where the list belongs is a failure, unlike the missing field above.
    QTest::newRow("data not a list")
        << 200 << QByteArray(R"({"code":200,"data":{"a":1}})") << "text:套餐加载失败";
}

void TestVipPage::plan_area_reports_empty_and_failed_loads()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, layout);
    // The reply is set on the server directly, because offer_products takes a product list and
    // these rows need a status and body of their own.
    _service->server().reply("GET", "/product/", status, body.toStdString());
    VipPageHarness under_test;
    // Has to stand before the wait: once the answer has been handled, the loading text is
    // replaced.
    QCOMPARE(describe_plan_area(under_test.page), QStringLiteral("text:套餐加载中..."));
    under_test.wait_until_idle();

    QCOMPARE(describe_plan_area(under_test.page), layout);
    QVERIFY(under_test.page.plan_cards().isEmpty());
    // Loaded once: no retry.
    QCOMPARE(_service->requests_to("/product/").size(), std::size_t(1));
}

void TestVipPage::failed_plans_load_again_when_the_page_opens_again()
{
    // The first answer fails, the second one comes when the test says so.
    std::atomic<int> answered{0};
    // Holds back the second answer, so that the page can be examined and reopened while the load
    // is certainly still running.
    AnswerGate gate(_service->server());
    const std::string plans = Json{{"code", 200}, {"data", products_of_count(2)}}.dump();
    _service->server().route("GET", "/product/",
                             [&](const httplib::Request &, httplib::Response &response) {
                                 // The old value is tested: the first request sees 0 and gets the
                                 // 502, later ones see 1 or more and go on to the gate. The
                                 // counter is atomic because the handler runs on a server thread,
                                 // not on the test's.
                                 if (answered++ == 0) {
                                     response.status = 502;
                                     response.set_content("<html>bad gateway</html>", "text/html");
                                     return;
                                 }
                                 // Blocks the server's handler, not the page, until gate.open() is
                                 // called.
                                 gate.wait();
                                 response.set_content(plans, "application/json");
                             });
    VipPageHarness under_test;
    under_test.wait_until_idle();
    QCOMPARE(describe_plan_area(under_test.page), QStringLiteral("text:套餐加载失败"));
    // Hides and shows the page widget itself. This is what counts as opening it, in contrast to
    // the window being hidden, minimised or restored around it.
    const auto reopen = [&under_test] {
        under_test.page.hide(); // the window shows another page, then this one again
        under_test.page.show();
    };

    // The window hidden to the tray and shown again, or minimised and restored, shows the page
    // it had: that is no opening.
    under_test.window.hide();
    under_test.window.show();
    under_test.window.showMinimized();
    under_test.window.showNormal();
    // Delivers the pending window events first; without this, a reload started by one of them
    // could come after the two checks and go unnoticed.
    QCoreApplication::processEvents();
    QCOMPARE(_service->requests_to("/product/").size(), std::size_t(1));
    QCOMPARE(describe_plan_area(under_test.page), QStringLiteral("text:套餐加载失败"));

    reopen();
    // The loading text replaces the failure text within show(), before any answer can arrive.
    QCOMPARE(describe_plan_area(under_test.page), QStringLiteral("text:套餐加载中..."));
    // Waits until the retry has reached the server, so that the next reopen really falls into a
    // running load.
    testenv::wait_until([this] { return _service->requests_to("/product/").size() == 2; });
    reopen(); // while that load runs: no second one
    // Must come before the wait, since the page cannot become idle while its answer is held.
    gate.open();
    under_test.wait_until_idle();
    QCOMPARE(describe_plan_area(under_test.page), QStringLiteral("HH"));
    QCOMPARE(under_test.page.products().size(), std::size_t(2));

    // Plans once loaded are kept.
    reopen();
    under_test.wait_until_idle();
    // Still two requests: the failed one and the retry. The count covers both the reopening during
    // the load and the one after it.
    QCOMPARE(_service->requests_to("/product/").size(), std::size_t(2));
    QCOMPARE(describe_plan_area(under_test.page), QStringLiteral("HH"));
}

void TestVipPage::card_shows_price_texts()
{
    // The first two records have different label and value texts, which shows that the title comes
    // from value. The third has a label only, so its title stays empty instead of falling back to
    // "week".
    _service->offer_products(Json::parse(R"([
        {"label": "month", "value": "月卡", "price": 19.9, "average": 0.5},
        {"label": "year", "value": "年卡", "price": 288, "average": 0.33333},
        {"label": "week"}
    ])"));
    VipPageHarness under_test;
    under_test.wait_until_idle();
    const QVector<PlanCard *> &cards = under_test.page.plan_cards();
    QCOMPARE(cards.size(), 3);

    QCOMPARE(cards[0]->title_label()->text(), QStringLiteral("月卡"));
    QCOMPARE(cards[0]->price_label()->text(), QStringLiteral("¥19.9"));
    // A per-day amount with a fraction is given two decimals, so 0.5 reads 0.50, while the price
    // 19.9 above keeps its single decimal.
    QCOMPARE(cards[0]->per_day_label()->text(), QStringLiteral("0.50元/天"));
    QCOMPARE(cards[1]->price_label()->text(), QStringLiteral("¥288"));
    QCOMPARE(cards[1]->per_day_label()->text(), QStringLiteral("0.33元/天"));
    // Missing fields show their defaults.
    QCOMPARE(cards[2]->title_label()->text(), QString());
    QCOMPARE(cards[2]->price_label()->text(), QStringLiteral("¥0"));
    // A missing average counts as the whole number 0 and therefore gets no decimals.
    QCOMPARE(cards[2]->per_day_label()->text(), QStringLiteral("0元/天"));
}

// One record is written in three ways. The price keeps only the decimals it needs, the per-day
// amount has none when whole and two otherwise, and the money text has two in each row: 19.9 gives
// ¥19.9 and 19.90.
void TestVipPage::product_texts_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("per_day");
    QTest::addColumn<QString>("money");
    QTest::newRow("whole number") << QByteArray(R"({"price":30,"average":1})") << "¥30"
                                  << "1元/天"
                                  << "30.00";
    // The same texts as for the integers above: what matters is whether the value is whole, not
    // how the JSON writes it.
    QTest::newRow("whole decimal") << QByteArray(R"({"price":30.0,"average":2.0})") << "¥30"
                                   << "2元/天"
                                   << "30.00";
    QTest::newRow("one decimal") << QByteArray(R"({"price":19.9,"average":0.5})") << "¥19.9"
                                 << "0.50元/天"
                                 << "19.90";
    // 0.1 has no exact binary form, so this also shows that no rounding digits leak into the
    // price.
    QTest::newRow("long fraction") << QByteArray(R"({"price":0.1,"average":0.33333})") << "¥0.1"
                                   << "0.33元/天"
                                   << "0.10";
    QTest::newRow("missing") << QByteArray("{}") << "¥0"
                             << "0元/天"
                             << "0.00";
    // Numbers sent as strings are accepted, with spaces around them ignored.
    QTest::newRow("numeric texts")
        << QByteArray(R"({"price":"12.5","average":" 0.25 "})") << "¥12.5"
        << "0.25元/天"
        << "12.50";
    // Unreadable text and null both end as zero, so such a record still gives a plan with texts
    // instead of an exception.
    QTest::newRow("not numbers") << QByteArray(R"({"price":"abc","average":null})") << "¥0"
                                 << "0元/天"
                                 << "0.00";
}

void TestVipPage::product_texts()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, price);
    QFETCH(QString, per_day);
    QFETCH(QString, money);
    // Works on the record alone, without page or service, so a failure here points to the parsing
    // or formatting and not to the card.
    const PlanProduct product = PlanProduct::from_json(Json::parse(record.toStdString()));
    QCOMPARE(product.price_text(), price);
    QCOMPARE(product.per_day_text(), per_day);
    QCOMPARE(product.money_text(), money);
}

void TestVipPage::user_card_shows_the_session()
{
    _service->offer_products(products_of_count(2));
    VipPageHarness under_test;
    VipUserCard *card = under_test.page.user_card();
    // Read before the wait, because the loading text lasts only until the page has settled.
    QCOMPARE(card->name_label()->text(), QStringLiteral("加载中..."));
    QCOMPARE(card->membership_label()->text(), QStringLiteral("--"));

    under_test.wait_until_idle();
    // The harness starts without a saved session, which the card shows as not logged in.
    QCOMPARE(card->name_label()->text(), QStringLiteral("未登录"));
    QCOMPARE(card->membership_label()->text(), QStringLiteral("--"));

    // The phone is shown masked: the first three digits, four asterisks and the last three, so
    // 13812345678 becomes 138****678. Of the membership time only the date is displayed.
    QVERIFY(under_test.store.manager()->save_from_login(
        QStringLiteral("tok"), {{"phone", "13812345678"}, {"vip_timer", "2099-03-04T00:00:00Z"}}));
    under_test.page._update_vip_card();
    QCOMPARE(card->name_label()->text(), QStringLiteral("138****678"));
    QCOMPARE(card->membership_label()->text(), QStringLiteral("有效期至：2099-03-04"));

    // Updates the membership time of the saved session to a past date. Only the beginning of the
    // text is compared, up to the space that follows the word for expired.
    under_test.store.manager()->update_from_me({{"vip_timer", "2001-01-01T00:00:00Z"}});
    under_test.page._update_vip_card();
    QVERIFY(card->membership_label()->text().startsWith(QStringLiteral("已过期 ")));

    // With the session gone, both labels must return to the logged-out texts; no part of the
    // earlier name or date may remain.
    under_test.store.manager()->clear();
    under_test.page._update_vip_card();
    QCOMPARE(card->name_label()->text(), QStringLiteral("未登录"));
    QCOMPARE(card->membership_label()->text(), QStringLiteral("--"));
}

void TestVipPage::user_card_ends_a_long_name_with_an_ellipsis()
{
    _service->offer_products(products_of_count(2));
    VipPageHarness under_test;
    under_test.wait_until_idle();
    // The longest address mail allows (64 + 1 + 189 characters); masked, it keeps its domain.
    const QString domain = QString(63, QLatin1Char('a')) + QLatin1Char('.') +
                           QString(63, QLatin1Char('b')) + QLatin1Char('.') +
                           QString(57, QLatin1Char('c')) + QStringLiteral(".com");
    const QString email = QString(64, QLatin1Char('x')) + QLatin1Char('@') + domain;
    QVERIFY(under_test.store.manager()->save_from_login(QStringLiteral("tok"),
                                                        {{"email", json::to_std(email)}}));
    under_test.page._update_vip_card();
    VipUserCard *card = under_test.page.user_card();
    FitLabel *name = card->name_label();
    // Brings the label's layout up to date, so that the shown text and the rectangles read below
    // belong to the new name.
    testenv::lay_out_now(name);

    // text() still returns the whole masked name; the shortening appears only in shown_text().
    QCOMPARE(name->text(), QStringLiteral("xxx***@") + domain);
    const QString shown = name->shown_text();
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    // Without its last character, the ellipsis, the shown text must be an unchanged beginning of
    // the name: it is cut at the end, not in the middle.
    QVERIFY(name->text().startsWith(shown.chopped(1)));
    // The font has a size of 15 points here, so the name was made to fit by cutting it and not by
    // shrinking it further.
    QCOMPARE(name->fitted_font().pointSize(), 15);
    QVERIFY(QFontMetrics(name->fitted_font()).horizontalAdvance(shown) <=
            name->contentsRect().width());
    // The card keeps the page's width, and the name stays inside the card's margins.
    QCOMPARE(card->width(), under_test.page.width() - 2 * 16);
    // A long text could widen the label and push it over the margin, so its position is checked as
    // well as the card's width.
    QVERIFY(name->geometry().right() < card->width() - 18);
    // Looks at the painted result, since glyphs can be cut off at the edge even when the measured
    // width fits.
    QVERIFY2(!testenv::ink_at_right_edge(card, name), qPrintable(shown));
}

void TestVipPage::buy_without_plans_asks_to_wait_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("still loading") << "loading";
    QTest::newRow("load failed") << "failed";
    QTest::newRow("no plans offered") << "empty";
}

// The three states have one thing in common, no plan to buy, and must lead to the same notice and
// to no payment request.
void TestVipPage::buy_without_plans_asks_to_wait()
{
    QFETCH(QString, state);
    AnswerGate gate(_service->server());
    if (state == QLatin1String("loading")) {
        // The answer is held until gate.open(), which keeps the page in its loading state while
        // the button is clicked.
        _service->server().route("GET", "/product/", gate.hold(200, R"({"code":200,"data":[]})"));
    } else if (state == QLatin1String("failed")) {
        _service->server().reply("GET", "/product/", 500, "{}");
    } else {
        _service->offer_products(Json::array());
    }
    VipPageHarness under_test;
    // The loading case cannot wait for idle, as its answer is held; it waits until the request has
    // arrived at the server instead.
    if (state == QLatin1String("loading"))
        testenv::wait_until([this] { return !_service->requests_to("/product/").empty(); });
    else
        under_test.wait_until_idle();

    // Filled inside the dialog step and compared after the click, when the dialog has already been
    // closed.
    QString title;
    QString text;
    DialogScript script;
    // The step has to be registered before the click. The dialog opens and is answered during that
    // click, as the check of done() directly after it requires.
    script.then([&](QWidget *modal) {
        title = modal->windowTitle();
        if (const auto *label = modal->findChild<QLabel *>())
            text = label->text();
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    QTest::mouseClick(under_test.page.buy_button(), Qt::LeftButton);

    QVERIFY(script.done());
    // Exactly one dialog appeared, so the notice was not followed by a second one.
    QCOMPARE(script.seen(), QStringList{"QDialog"});
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("请先等待套餐加载完成"));
    // The button must stay usable, so that the user can try again once plans are there.
    QVERIFY(under_test.page.buy_button()->isEnabled());
    // Releases the held answer before the wait; in the other two states no request is waiting at
    // the gate.
    gate.open();
    under_test.wait_until_idle();
    // Checked after the page has settled, so a payment request started late would be seen too.
    QVERIFY(_service->requests_to("/pays/").empty());
}

// The new position is start minus delta / 3, with the quotient rounded down. For -1 the quotient
// is -1 and the page moves from 100 to 101; for 1 it is 0 and the page stays. A start or expected
// value of -1 stands for the bar's maximum, which is known only after layout.
void TestVipPage::wheel_moves_the_page_by_a_third_of_the_delta_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("expected");
    QTest::newRow("one step toward the user") << 100 << -120 << 140;
    QTest::newRow("one step away from the user") << 100 << 120 << 60;
    QTest::newRow("small negative rounds down") << 100 << -1 << 101;
    QTest::newRow("small positive rounds down") << 100 << 1 << 100;
    QTest::newRow("clamped at the top") << 10 << 120 << 0;
    QTest::newRow("clamped at the bottom") << -1 << -120 << -1;
}

void TestVipPage::wheel_moves_the_page_by_a_third_of_the_delta()
{
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(int, expected);
    // Six plans make three rows, which gives the page enough height to scroll.
    _service->offer_products(products_of_count(6));
    VipPageHarness under_test;
    under_test.wait_until_idle();
    QScrollBar *bar = under_test.page.scroll_area()->verticalScrollBar();
    // The largest fixed target is 140. A maximum above 150 ensures that the bottom limit cannot
    // cut it off and distort the result.
    testenv::wait_until([bar] { return bar->maximum() > 150; });
    bar->setValue(start < 0 ? bar->maximum() : start);
    // Replaces the marker by the real maximum, read after the layout has produced a scroll range.
    if (expected < 0)
        expected = bar->maximum();

    // Sent to the viewport, where wheel events over the page's content arrive.
    QWidget *viewport = under_test.page.scroll_area()->viewport();
    const QPointF position(10, 10);
    // The empty point is the pixel delta; the movement is given as angle delta, in which one
    // ordinary wheel step is 120.
    QWheelEvent wheel(position, viewport->mapToGlobal(position.toPoint()), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the bar can be read at once.
    QApplication::sendEvent(viewport, &wheel);

    // Exactly a third: the scroll area's own wheel handling never ran as well.
    QCOMPARE(bar->value(), expected);
}

void TestVipPage::scroll_bar_is_never_visible()
{
    _service->offer_products(products_of_count(6));
    VipPageHarness under_test;
    under_test.wait_until_idle();
    QScrollArea *scroll = under_test.page.scroll_area();
    QScrollBar *bar = scroll->verticalScrollBar();
    // The page must really be scrollable first; with nothing to scroll, an invisible bar would
    // prove nothing.
    testenv::wait_until([bar] { return bar->maximum() > 0; });

    QCOMPARE(bar->width(), 0);
    // The viewport is as wide as the whole area, so the bar takes no room from the content either.
    QCOMPARE(scroll->viewport()->width(), scroll->width());
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// Supplies main() with the application object that widgets need. The .moc include below belongs to
// it: the test class is declared in a .cpp file, so its generated meta-object code has to be
// compiled here.
QTEST_MAIN(TestVipPage)
#include "test_vip_page.moc"
