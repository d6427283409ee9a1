// Texts from the service and from the files the client keeps are shown as they are: never read
// as markup (an image tag once made every start load /dev/zero), and cut when they are huge.
// Through the real window and pages, against a scripted service over verified TLS.
#include "api/ServiceResponse.h"
#include "api/ShownText.h"
#include "session/SessionManager.h"
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/FaultyAccountService.h"
#include "support/OpensslCli.h"
#include "support/PaintRecord.h"
#include "support/ScriptedAccountService.h"
#include "support/SlotCall.h"
#include "support/StoredSession.h"
#include "support/TestEnv.h"
#include "support/VipPageHarness.h"
#include "tunnel/core/VpnManager.h"
#include "ui/dialogs/DeviceDialog.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/pages/vip/PlanCard.h"
#include "ui/pages/vip/VipCard.h"
#include "ui/widgets/FitLabel.h"
#include "ui/window/MainWindow.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Fixed, so the same nodes encrypt to the same payload in each run.
const QByteArray IV_HEX = "00112233445566778899aabbccddeeff";

// What a sighted user reads on `widget`, as it is drawn.
QString drawn(QWidget *widget)
{
    // The pieces are joined without a separator, so a text wrapped over several lines comes back
    // as one string. Markup that had been interpreted would be missing its tags here.
    return testenv::record_painting(widget).texts.join(QString());
}

// Only the name varies. The far-off end of the VIP time keeps the account from looking expired.
Json user_named(const std::string &name)
{
    return {{"uuid", "u-hostile"}, {"username", name}, {"vip_timer", "2099-12-31T00:00:00"}};
}

Json node_tagged(const std::string &tag)
{
    return {{"id", 1}, {"url", "vless://id@203.0.113.1:443#n1"}, {"tag", tag}};
}

// Encrypts with the key that initTestCase hands to the client through the environment; with two
// different keys the client could not read the node list.
std::string encrypted(const Json &nodes)
{
    return openssl_cli::encrypt_payload(QByteArray::fromStdString(nodes.dump()),
                                        FaultyAccountService::KEY_HEX, IV_HEX)
        .toStdString();
}

// Every row: a user name and a node tag (short enough to be a tag) that are markup.
void add_markup_rows()
{
    // Shared by the stored and the fetched case, so both paths meet the same texts. Each name has
    // to begin with "<", because shows_as_text looks for "ID: <" in what is drawn.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::newRow("image of /dev/zero") << R"(<img src="/dev/zero">)"
                                        << "<b>JP</b>";
    QTest::newRow("heading") << "<h1>A</h1>"
                             << "<h1>JP</h1>";
    QTest::newRow("link") << R"(<a href="https://x.test/">A</a>)"
                          << "<a href=x>J</a>";
}

} // namespace

// Puts markup and oversized texts in at each source (the session folder, the service's answers,
// direct calls) and compares what is painted with what went in. The window cases fill _dir first,
// then call start_window, then shows_as_text; the other cases build their own page or dialog.
class TestHostileText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void markup_kept_from_an_earlier_run_is_text_data() { add_markup_rows(); }
    void markup_kept_from_an_earlier_run_is_text();
    void markup_from_the_service_is_text_data() { add_markup_rows(); }
    void markup_from_the_service_is_text();
    void plan_titles_are_text();
    void service_message_in_a_notice_is_text();
    void message_and_question_are_text();
    void huge_texts_are_cut_data();
    void huge_texts_are_cut();
    void cutting_keeps_whole_characters_data();
    void cutting_keeps_whole_characters();

private:
    // The window on the session folder, shown until its main area is up.
    MainWindow &start_window();
    // Checks that the settings card, the home page's node and the node page's heading show
    // `name` and `tag` as they are.
    void shows_as_text(const QString &name, const QString &tag);

    // The window holds plain pointers to the session manager and to _vpn, so both have to outlive
    // it. _vpn is shared by all cases, while the other three are made anew by the cases that need
    // them.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SessionManager> _sessions;
    VpnManager _vpn;
    std::unique_ptr<MainWindow> _window;
};

void TestHostileText::initTestCase()
{
    qputenv("TARVELO_PAYLOAD_KEY", FaultyAccountService::KEY_HEX);
}

void TestHostileText::cleanup()
{
    // Cases without the main window leave it null. Otherwise its background calls finish first,
    // and then the window goes before the sessions it points to, and the sessions before their
    // folder.
    if (_window)
        testenv::wait_until([this] { return _window->workers().is_idle(); });
    _window.reset();
    _sessions.reset();
    _dir.reset();
}

// Expects _dir to exist with a stored login in it, since the new session manager opens that same
// folder. Services have to be set up before this call, because the window starts its requests on
// its own.
MainWindow &TestHostileText::start_window()
{
    _sessions = std::make_unique<SessionManager>(_dir->filePath(QStringLiteral(".vizurozu")));
    _window = std::make_unique<MainWindow>(_sessions.get(), &_vpn);
    _window->show();
    testenv::wait_until(
        [this] { return _window->root_stack()->currentIndex() == MainWindow::ROOT_MAIN; });
    return *_window;
}

void TestHostileText::shows_as_text(const QString &name, const QString &tag)
{
    // Needs an open window with one node listed and selected. Each tab is brought to the front
    // before its texts are painted.
    MainWindow &w = *_window;
    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 2));
    FitLabel *card_name = w.settings_page()->vip_card()->name_label();
    QCOMPARE(card_name->text(), QStringLiteral("ID: ") + name);
    // The label may shorten a long name to fit its width, so the painting is compared with the
    // shortened text. The check for "ID: <" then proves that the tag itself was drawn.
    QCOMPARE(drawn(card_name), card_name->shown_text());
    QVERIFY2(drawn(card_name).startsWith(QStringLiteral("ID: <")), qPrintable(drawn(card_name)));

    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 0));
    QCOMPARE(drawn(w.home_page()->node_name()), tag + QStringLiteral("加速专线"));

    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 1));
    const NodeListModel &list = w.nodes_page()->list_model();
    QList<QModelIndex> headings;
    for (int row = 0; row < list.rowCount(); ++row) {
        if (list.kind(row) == NodeListModel::Kind::Heading)
            headings << list.index(row);
    }
    // One node makes one region, so exactly one heading is expected, with the node's row right
    // below it.
    QCOMPARE(headings.size(), 1);
    // Regions are grouped by their code in upper case; the heading and the row draw it as it is.
    const auto drawn_entry = [&w](const QModelIndex &entry) {
        return testenv::record_painting(w.nodes_page()->list_view(), entry).texts.join(QString());
    };
    // For the tag "<b>JP</b>" the heading holds "<B>JP</B>", while the row below keeps the lower
    // case. The second check looks for the tag directly, in case heading_text itself dropped it.
    QCOMPARE(drawn_entry(headings.first()), NodeListModel::heading_text(tag.toUpper()));
    QVERIFY(drawn_entry(headings.first()).contains(tag.toUpper()));
    QVERIFY(drawn_entry(list.index(headings.first().row() + 1))
                .contains(tag + QStringLiteral("加速专线")));
}

// Stored by an earlier run, read at a start while the service cannot be reached: a name that
// loads an image would end every start the same way.
void TestHostileText::markup_kept_from_an_earlier_run_is_text()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    _dir = std::make_unique<QTemporaryDir>(testenv::home() + QStringLiteral("/run-XXXXXX"));
    {
        // Closed at the end of this block, so the window's own session manager reads the folder
        // from disk as a later start would.
        SessionManager earlier(_dir->filePath(QStringLiteral(".vizurozu")));
        QVERIFY(
            earlier.save_from_login(QStringLiteral("tok-kept"), user_named(json::to_std(name))));
        const Json nodes = Json::array({node_tagged(json::to_std(tag))});
        QVERIFY(earlier.save_nodes(nodes));
        // The home page shows the selected node, so one has to be stored as well as the list.
        QVERIFY(earlier.save_selected_node(nodes.at(0)));
    }
    FaultyAccountService unreachable;
    // With the service refusing connections, the stored name and tag are all the window has to
    // show.
    unreachable.inject(FaultyAccountService::Refused);

    start_window();
    shows_as_text(name, tag);
}

void TestHostileText::markup_from_the_service_is_text()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    _dir = std::make_unique<QTemporaryDir>(testenv::home() + QStringLiteral("/run-XXXXXX"));
    // The stored name is harmless, so any markup found later can only have come from the service.
    // The login itself is needed for the window to reach its main area.
    SessionManager(_dir->filePath(QStringLiteral(".vizurozu")))
        .save_from_login(QStringLiteral("tok-fresh"), user_named("plain"));
    ScriptedAccountService service;
    service.answer("GET", "/users/me", 200, user_named(json::to_std(name)));
    const Json nodes = Json::array({node_tagged(json::to_std(tag))});
    service.answer("GET", "/nodes/", 200, encrypted(nodes));

    MainWindow &w = start_window();
    // Waiting for the nodes alone is not enough: the user's answer may arrive after them, and the
    // workers are idle only when both are done.
    testenv::wait_until([&] { return w.nodes() == nodes && w.workers().is_idle(); });
    // A fresh session has no selected node, and the home page needs one to show the tag.
    testenv::call_slot(&w, "_on_node_selected", Q_ARG(Json, nodes.at(0)));
    shows_as_text(name, tag);
}

void TestHostileText::plan_titles_are_text()
{
    ScriptedAccountService service;
    const QString title = QStringLiteral("<h1>月</h1>");
    // Offered before the page is built, and in the order in which the cards are read below.
    service.offer_products(
        Json::array({{{"label", "month"}, {"value", json::to_std(title)}, {"price", 30}},
                     {{"label", "quarter"}, {"value", "<a href=x>季</a>"}, {"price", 80}}}));
    VipPageHarness harness;
    harness.window.show();
    testenv::wait_until([&] { return harness.page.plan_cards().size() == 2; });
    QCOMPARE(drawn(harness.page.plan_cards().at(0)->title_label()), title);
    QCOMPARE(drawn(harness.page.plan_cards().at(1)->title_label()),
             QStringLiteral("<a href=x>季</a>"));
}

// The service's own words in a notice: the device dialog reports why a kick failed.
void TestHostileText::service_message_in_a_notice_is_text()
{
    ScriptedAccountService service;
    const std::string refusal = R"(<a href="https://x.test/">点此</a><img src="/dev/zero">)";
    service.answer_post("/bound/lift", 403, 403, refusal);
    StoredSession store;
    const QString other = QStringLiteral("Desktop_other-device");
    // A second device is listed besides this one, so that there is something to kick.
    store.login({{"uuid", "u-9"},
                 {"username", "owner"},
                 {"login_device", {json::to_std(store.device_id()), json::to_std(other)}}});
    QWidget host;
    host.resize(300, 560);
    host.show();
    DeviceDialog dialog(store.manager(), &host);
    dialog.show();

    // The steps are queued before the click that opens the dialogs: the first confirms the kick,
    // the second reads the notice and closes it.
    DialogScript script;
    script.then_click(QStringLiteral("确认"));
    QString text;
    QString shown;
    script.then([&text, &shown](QWidget *message) {
        const auto *label = message->findChild<QLabel *>();
        // Text and painting are both taken here, while the notice still exists; after the click
        // below it may be gone.
        text = label->text();
        shown = drawn(message->findChild<QLabel *>());
        QTest::mouseClick(message->findChild<QPushButton *>(), Qt::LeftButton);
    });
    QPushButton *kick = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->objectName() == QLatin1String("kickButton"))
            kick = button;
    }
    QVERIFY(kick);
    QTest::mouseClick(kick, Qt::LeftButton);
    testenv::wait_until([&] { return script.done() && !dialog.has_running_calls(); });
    // No dialog beyond the two scripted ones may have appeared.
    QVERIFY(script.unexpected().isEmpty());
    const QString expected = QStringLiteral("操作失败（403）：") + QString::fromStdString(refusal);
    QCOMPARE(text, expected);
    // Drawn as written, over several lines: the line breaks take the spaces.
    QCOMPARE(shown.remove(QLatin1Char(' ')), QString(expected).remove(QLatin1Char(' ')));
}

void TestHostileText::message_and_question_are_text()
{
    const QString markup = QStringLiteral("<h1>大</h1><a href=\"x\">链接</a>");
    // Made without a parent, so the unique_ptr is the sole owner.
    const std::unique_ptr<QDialog> message(widgets::make_message(nullptr, "提示", markup));
    QCOMPARE(drawn(message->findChild<QLabel *>()), markup);
    const std::unique_ptr<QMessageBox> question(widgets::make_confirm(nullptr, "提示", markup));
    question->show();
    // Qt's default format guesses from the content whether a text is markup, so the plain format
    // has to be set explicitly.
    QCOMPARE(question->textFormat(), Qt::PlainText);
    // The box has labels besides the one with the text, so all of them are painted and the result
    // is searched rather than compared.
    QString seen;
    for (QLabel *label : question->findChildren<QLabel *>())
        seen += drawn(label);
    QVERIFY2(seen.contains(markup), qPrintable(seen));
}

void TestHostileText::huge_texts_are_cut_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("user name") << "name";
    QTest::newRow("plan title") << "plan";
    QTest::newRow("service message") << "message";
}

// A name or message of a hundred thousand characters is shown cut, ending in "…".
void TestHostileText::huge_texts_are_cut()
{
    QFETCH(QString, where);
    const std::string huge(100000, 'W');
    ScriptedAccountService service;
    QString full = QString::fromStdString(huge);
    QString shown;
    if (where == "name") {
        // The prefix counts towards the limit, so the name itself loses four more characters than
        // the other texts do.
        full = QStringLiteral("ID: ") + full;
        StoredSession store;
        store.login(user_named(huge));
        shown = store.session()->display_name();
    } else if (where == "plan") {
        service.offer_products(Json::array({{{"label", "month"}, {"value", huge}, {"price", 30}}}));
        VipPageHarness harness;
        testenv::wait_until([&] { return harness.page.plan_cards().size() == 1; });
        shown = harness.page.plan_cards().at(0)->title_label()->text();
    } else {
        // Every answer of the service is read through here.
        const Json refusal = {{"code", 403}, {"msg", huge}};
        const ApiResult result =
            api::parse_response(QByteArray::fromStdString(refusal.dump()), 403,
                                api::Payload::DataObject, QStringLiteral("failed"));
        QVERIFY(!is_success(result));
        shown = std::get<ApiError>(result).message;
    }
    // The limit includes the ellipsis: what remains is the first SHOWN_TEXT_MAX - 1 characters of
    // the full text, and "…" takes the last place.
    QCOMPARE(shown.size(), api::SHOWN_TEXT_MAX);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(full.startsWith(shown.chopped(1)));
}

void TestHostileText::cutting_keeps_whole_characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const int max = api::SHOWN_TEXT_MAX;
    const QString ellipsis(QChar(0x2026));
    // A text of exactly the limit is left alone. One character more costs two, since the ellipsis
    // needs a place of its own: max + 1 becomes max - 1 letters and "…".
    QTest::newRow("at the limit") << QString(max, 'a') << QString(max, 'a');
    QTest::newRow("one over") << QString(max + 1, 'a') << QString(max - 1, 'a') + ellipsis;
    // A flag is two code points of two units each; it is kept whole or left out.
    const QString flag = QStringLiteral("🇯🇵");
    // After max - 2 letters there is one unit left before the ellipsis, too little for the four
    // units of the flag. The whole flag is dropped, so the result is one unit shorter than the
    // limit.
    QTest::newRow("a flag across the cut") << QString(max - 2, 'a') + flag + QStringLiteral("tail")
                                           << QString(max - 2, 'a') + ellipsis;
    // The limit counts UTF-16 units, not bytes, and this character takes one unit, so it is cut
    // just like a Latin letter.
    QTest::newRow("Chinese") << QString(max * 2, QChar(0x4E2D))
                             << QString(max - 1, QChar(0x4E2D)) + ellipsis;
}

void TestHostileText::cutting_keeps_whole_characters()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(api::shown_text(text), shown);
}

// The cases create widgets, so they need the full QApplication that this macro sets up.
QTEST_MAIN(TestHostileText)
#include "test_hostile_text.moc"
