// The application from the keyboard alone: key presses sent to the window that has the focus,
// as a keyboard sends them, and never the mouse. A whole session through the real tunnel core
// (in a private network namespace), the order of Tab on every page and dialog, the node list's
// arrows, the focus mark, and Escape and the confirmation in the payment dialogs.
#include "Scenes.h"
#include "TestPaths.h"
#include "support/AccessTree.h"
#include "support/AnswerGate.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/NodeListRows.h"
#include "support/Prerequisite.h"
#include "support/ScriptedAccountService.h"
#include "support/SlotCall.h"
#include "support/TunnelTarget.h"
#include "support/UrlRecorder.h"
#include "support/VipPageHarness.h"
#include "support/VlessServer.h"
#include "support/WindowHarness.h"
#include "tunnel/core/VpnManager.h"
#include "ui/dialogs/PayWaitDialog.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/pages/vip/VipCard.h"
#include "ui/payment/PayCheckDialog.h"
#include "ui/window/MainWindow.h"

#include <QAccessible>
#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <optional>

using engine_test::core_processes;

namespace {

constexpr quint16 VLESS_PORT = 20448;
// The membership page, in the table of the window's pages beside its three tabs.
constexpr int PAGE_VIP = 3;
const QString FUTURE = QStringLiteral("2099-12-31T00:00:00");
// The payment dialogs check nothing by themselves within a test's time.
const PaymentPacing QUIET{24 * 60 * 60 * 1000, 2 * 24 * 60 * 60 * 1000};

// Sends a key press and release to the window that has the focus, as the keyboard does.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow *window = QGuiApplication::focusWindow();
    QVERIFY2(window, "no window has the focus");
    QTest::keyClick(window, Qt::Key(key), modifiers);
}

QWidget *focused()
{
    return QApplication::focusWidget();
}

// Sends a key to a modal dialog once it has the focus. A dialog that never gets the focus is
// rejected, so that its test fails instead of waiting for it.
bool press_in(QWidget *modal, int key)
{
    modal->activateWindow();
    if (!QTest::qWaitForWindowActive(modal)) {
        qobject_cast<QDialog *>(modal)->reject();
        return false;
    }
    // The platform's window may be active a moment before the widgets follow, and a key sent
    // then would still go to the widget focused before the dialog.
    testenv::wait_until([modal] { return modal->isAncestorOf(QApplication::focusWidget()); });
    QTest::keyClick(modal->windowHandle(), Qt::Key(key));
    return true;
}

// Counts what the mouse does anywhere in the application.
class MouseWatch : public QObject
{
public:
    MouseWatch() { qApp->installEventFilter(this); }
    ~MouseWatch() override { qApp->removeEventFilter(this); }
    int events = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            ++events;
            break;
        default:
            break;
        }
        return false;
    }
};

QRect in_window(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Reading order: lines from the top down, and on a line from the left.
bool reads_before(const QWidget *a, const QWidget *b)
{
    const QRect ra = in_window(a);
    const QRect rb = in_window(b);
    const bool same_line = ra.top() < rb.bottom() && rb.top() < ra.bottom();
    return same_line ? ra.left() < rb.left() : ra.top() < rb.top();
}

// A widget by its class and, within its window, what a screen reader calls it.
QString describe(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    QString text = QString::fromLatin1(widget->metaObject()->className());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && !widget->isWindow())
        text += QStringLiteral(" ") + iface->text(QAccessible::Name);
    if (const auto *list = qobject_cast<const NodeListView *>(widget))
        text += QStringLiteral(" at ") + list->currentIndex().data().toString();
    return text;
}

// What is wrong with one round of Tab, `visited`, through `controls`: a control it missed or
// reached more than once, or a stop that is no control.
QString tab_faults(const QList<QWidget *> &controls, const QList<QWidget *> &visited)
{
    QStringList faults;
    for (QWidget *control : controls) {
        if (const int times = visited.count(control); times != 1)
            faults << describe(control) + QStringLiteral(" is reached %1 times").arg(times);
    }
    for (QWidget *stop : visited) {
        const QString fault = describe(stop) + QStringLiteral(" is no control");
        if (!controls.contains(stop) && !faults.contains(fault))
            faults << fault;
    }
    return faults.join(QStringLiteral("; "));
}

Json node(int id, const QString &url, const char *tag)
{
    return Json{{"id", id}, {"url", url.toStdString()}, {"tag", tag}};
}

// Goes to one of the window's tabs by its Ctrl key, from another tab.
void switch_tab_by_key(MainWindow &window, int tab)
{
    const int other = (tab + 1) % 3;
    testenv::call_slot(&window, "_switch_tab", Q_ARG(int, other));
    QCOMPARE(window.page_stack()->currentIndex(), other);
    press(Qt::Key_1 + tab, Qt::ControlModifier);
    QCOMPARE(window.page_stack()->currentIndex(), tab);
}

// Tabs to the membership page's buy button and presses it.
void open_buy_dialogs(VipPageHarness &harness)
{
    QPushButton *buy = harness.page.buy_button();
    for (int i = 0; i < 6 && focused() != buy; ++i)
        press(Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(buy));
    press(Qt::Key_Space);
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void connect_and_back_then_a_node_and_the_membership_page();
    void tab_reaches_every_control_in_reading_order_data();
    void tab_reaches_every_control_in_reading_order();
    void arrows_move_through_the_rows_past_the_headings();
    void node_list_marks_the_keyboards_row();
    void a_new_list_keeps_the_keyboard_on_its_node();
    void focus_mark_shows_only_while_the_keyboard_is_used();
    void escape_never_checks_a_payment_data();
    void escape_never_checks_a_payment();
    void confirming_by_key_keeps_the_focus_on_the_button_data();
    void confirming_by_key_keeps_the_focus_on_the_button();
};

void TestKeyboard::initTestCase()
{
    // The controls a keyboard user must reach are those a screen reader finds, as the
    // application presents them.
    testenv::install_access();
}

void TestKeyboard::connect_and_back_then_a_node_and_the_membership_page()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    TunnelTarget target;
    QVERIFY(target.listen());
    VlessServer vless(VlessServer::Transport::TcpNone, VLESS_PORT);
    QString error;
    QVERIFY2(vless.start(&error), qPrintable(error));
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);

    WindowHarness harness;
    harness.store.login(Json{{"vip_timer", FUTURE.toStdString()}});
    MainWindow &window = harness.open();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    harness.wait_for_root(MainWindow::ROOT_MAIN);
    harness.wait_until_idle();
    testenv::call_slot(&window, "_on_nodes_loaded",
                       Q_ARG(Json, Json::array({node(1, vless.share_link("东京"), "JP"),
                                                node(2, vless.share_link("香港"), "HK"),
                                                node(3, vless.share_link("洛杉矶"), "US")})));
    const QPoint cursor = QCursor::pos();
    MouseWatch mouse;
    HomePage *home = window.home_page();

    // Tab to the power button (past the node card); Space connects.
    for (int i = 0; i < 3 && focused() != home->power_button(); ++i)
        press(Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(home->power_button()));
    press(Qt::Key_Space);
    testenv::wait_until([&] { return harness.vpn.state() != VpnState::CONNECTING; });
    QCOMPARE(vpn_state_text(harness.vpn.state()), QStringLiteral("CONNECTED"));
    QCOMPARE(home->status_label()->text(), QStringLiteral("已连接"));
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_HTTP).body, QStringLiteral("tunnel ok /hello"));
    // Enter disconnects.
    press(Qt::Key_Return);
    testenv::wait_until([&] { return harness.vpn.state() == VpnState::DISCONNECTED; });
    QCOMPARE(home->status_label()->text(), QStringLiteral("点击加速"));

    // Ctrl+2: the node list; Tab reaches its selected row, Down moves past the headings.
    press(Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(window.page_stack()->currentIndex(), 1);
    QCOMPARE(focused(), static_cast<QWidget *>(window.nodes_page()->refresh_button()));
    press(Qt::Key_Tab);
    QModelIndex row = testenv::focused_row();
    QVERIFY2(row.data(NodeListModel::SelectedRole).toBool(), qPrintable(describe(focused())));
    for (int i = 0; i < 4 && row.data().toString() != QStringLiteral("美国"); ++i) {
        press(Qt::Key_Down);
        row = testenv::focused_row();
        QVERIFY2(row.isValid(), qPrintable(describe(focused())));
    }
    QCOMPARE(row.data().toString(), QStringLiteral("美国"));
    press(Qt::Key_Enter);
    QCOMPARE(window.page_stack()->currentIndex(), 0);
    QCOMPARE(widgets::id_text(window.selected_node().at("id")), QStringLiteral("3"));
    QCOMPARE(home->node_name()->text(), QStringLiteral("美国"));
    // Space picks a row as Enter does: back in the list (where the page's focus was left, or a
    // Tab on), up from the selected row to Hong Kong.
    press(Qt::Key_2, Qt::ControlModifier);
    for (int i = 0; i < 2 && !testenv::focused_row().isValid(); ++i)
        press(Qt::Key_Tab);
    QCOMPARE(testenv::focused_row().data().toString(), QStringLiteral("美国"));
    press(Qt::Key_Up);
    QCOMPARE(testenv::focused_row().data().toString(), QStringLiteral("香港"));
    press(Qt::Key_Space);
    QCOMPARE(window.page_stack()->currentIndex(), 0);
    QCOMPARE(widgets::id_text(window.selected_node().at("id")), QStringLiteral("2"));
    QCOMPARE(home->node_name()->text(), QStringLiteral("香港"));

    // Ctrl+3, then Tab to the membership card's "去充值"; Space opens the membership page.
    press(Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(window.page_stack()->currentIndex(), 2);
    QPushButton *renew = window.settings_page()->vip_card()->renew_button();
    for (int i = 0; i < 8 && focused() != renew; ++i)
        press(Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(renew));
    press(Qt::Key_Space);
    QCOMPARE(window.root_stack()->currentIndex(), int(MainWindow::ROOT_VIP));

    QCOMPARE(mouse.events, 0);
    QCOMPARE(QCursor::pos(), cursor);
    harness.window.reset();
    testenv::wait_until([] { return core_processes().isEmpty(); });
}

void TestKeyboard::tab_reaches_every_control_in_reading_order_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("page");
    for (const QString &line : Scene::list()) {
        const QString name = line.section(QLatin1Char('\t'), 0, 0);
        QTest::newRow(qPrintable(name)) << name << -1;
    }
    // A member's window: its pages with the bottom navigation below them.
    QTest::newRow("window, home") << QString() << 0;
    QTest::newRow("window, node list") << QString() << 1;
    QTest::newRow("window, settings") << QString() << 2;
    QTest::newRow("window, membership page") << QString() << int(PAGE_VIP);
}

void TestKeyboard::tab_reaches_every_control_in_reading_order()
{
    QFETCH(QString, scene);
    QFETCH(int, page);
    std::optional<ScriptedAccountService> service; // outlives the window that calls it
    std::unique_ptr<WindowHarness> harness;
    std::unique_ptr<QWidget> scene_widget;
    QWidget *widget = nullptr;
    if (scene.isEmpty()) {
        harness = std::make_unique<WindowHarness>();
        harness->store.login(Json{{"vip_timer", FUTURE.toStdString()}});
        MainWindow &window = harness->open();
        harness->wait_for_root(MainWindow::ROOT_MAIN);
        harness->wait_until_idle();
        testenv::call_slot(&window, "_on_nodes_loaded",
                           Q_ARG(Json, Json::array({node(1, "vless://a@127.0.0.1:1", "JP"),
                                                    node(2, "vless://b@127.0.0.1:1", "HK")})));
        if (page == PAGE_VIP)
            testenv::call_slot(&window, "_open_vip_page");
        widget = &window;
    } else {
        scene_widget.reset(Scene::build(scene));
        widget = scene_widget.get();
        QVERIFY(widget);
        // Where a window's start-up calls the service, the calls can be seen.
        if (qobject_cast<MainWindow *>(widget))
            service.emplace();
        widget->show();
    }
    widget->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(widget));
    if (harness && page != PAGE_VIP)
        switch_tab_by_key(*harness->window, page);
    if (QTest::currentTestFailed())
        return;
    if (scene_widget)
        testenv::wait_until([&] { return Scene::finished(scene, widget); });
    if (service) {
        // A window's start-up decides on its page after a moment and calls the service (for a
        // guest account, or to refresh a stored login); keys go to what it settles on once
        // those calls have failed.
        const auto *window = qobject_cast<MainWindow *>(widget);
        const auto decided = [&service] {
            return !service->requests_to("/users/guest").empty() ||
                   !service->requests_to("/users/me").empty();
        };
        testenv::wait_until([&] { return decided() && window->workers().is_idle(); });
    }

    // What Tab must reach: every control a screen reader finds, whatever its focus policy.
    const QList<QWidget *> stops = testenv::control_widgets(widget);
    QVERIFY2(!stops.isEmpty(), "nothing a screen reader can press or type into");
    QList<QWidget *> forward;
    for (int i = 0; i < stops.size() + 1; ++i) {
        press(Qt::Key_Tab);
        forward << focused();
    }
    // Every control once, nothing else, and then round again.
    QWidget *const back_at = forward.takeLast();
    const QString faults = tab_faults(stops, forward);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    QVERIFY2(back_at == forward.first(),
             qPrintable("after a round Tab is at " + describe(back_at)));
    // In reading order, from the first control on.
    const auto first = std::min_element(forward.begin(), forward.end(), reads_before);
    std::rotate(forward.begin(), first, forward.end());
    for (int i = 1; i < forward.size(); ++i) {
        QVERIFY2(reads_before(forward.at(i - 1), forward.at(i)),
                 qPrintable(describe(forward.at(i - 1)) + " before " + describe(forward.at(i))));
    }
    // Shift+Tab goes back the same way.
    QList<QWidget *> backward;
    for (int i = 0; i < forward.size(); ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(focused());
    }
    std::rotate(backward.begin(), std::find(backward.begin(), backward.end(), forward.first()),
                backward.end());
    QCOMPARE(backward, forward);
}

void TestKeyboard::arrows_move_through_the_rows_past_the_headings()
{
    StoredSession store;
    NodesPage page(store.manager());
    page.resize(300, 504);
    Json nodes = Json::array();
    // Enough rows that most are out of view at first.
    const char *tags[] = {"JP", "HK", "US", "SG"};
    for (int id = 1; id <= 40; ++id)
        nodes.push_back(node(id, QStringLiteral("vless://x@127.0.0.1:1"), tags[id % 4]));
    page.update_nodes(nodes, Json(1), false);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));

    const QList<QModelIndex> rows = testenv::node_rows(page);
    QCOMPARE(rows.size(), 41);
    NodeListView *list = page.list_view();
    const auto at = [] { return testenv::focused_row(); };
    // The window's first control has the focus; Tab goes on to the selected row.
    QCOMPARE(focused(), static_cast<QWidget *>(page.refresh_button()));
    press(Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(list));
    QCOMPARE(at(), rows.at(1));
    press(Qt::Key_Up);
    QCOMPARE(at(), rows.at(0));
    press(Qt::Key_Up); // stays on the first
    QCOMPARE(at(), rows.at(0));
    for (int i = 1; i <= 3; ++i) {
        press(Qt::Key_Down);
        QCOMPARE(at(), rows.at(i));
    }
    press(Qt::Key_End);
    QCOMPARE(at(), rows.last());
    QVERIFY2(list->viewport()->rect().contains(list->visualRect(rows.last())),
             "the last row is scrolled into view");
    press(Qt::Key_Down);
    QCOMPARE(at(), rows.last());
    press(Qt::Key_PageUp);
    QVERIFY(rows.indexOf(at()) < rows.size() - 2);
    QVERIFY2(list->viewport()->rect().contains(list->visualRect(at())),
             "the row Page Up went to is in view");
    press(Qt::Key_Home);
    QCOMPARE(at(), rows.first());

    // Tab leaves the list from the row it is on, and comes back to it.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    const QModelIndex current = at();
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), static_cast<QWidget *>(page.refresh_button()));
    press(Qt::Key_Tab);
    QCOMPARE(at(), current);

    // A locked row explains itself on Enter, as on a click, and nothing is chosen.
    QSignalSpy chosen(&page, &NodesPage::node_selected);
    DialogScript script;
    QString notice;
    bool closed = false;
    script.then([&](QWidget *modal) {
        notice = modal->findChild<QLabel *>()->text();
        closed = press_in(modal, Qt::Key_Escape);
    });
    press(Qt::Key_Enter);
    testenv::wait_until([&script] { return script.done(); });
    QVERIFY(closed);
    QCOMPARE(notice, NodeListModel::lock_reason());
    QCOMPARE(chosen.count(), 0);
    // The window keeps the list as its focus, on the same row, to have again once it is
    // active again.
    QCOMPARE(page.focusWidget(), static_cast<QWidget *>(list));
    QCOMPARE(list->currentIndex(), current);
}

// The row the keyboard is on is marked while the keys are in use: after an arrow key, not
// after a click, and a press of the mouse takes the mark away.
void TestKeyboard::node_list_marks_the_keyboards_row()
{
    StoredSession store;
    NodesPage page(store.manager());
    page.resize(300, 504);
    page.update_nodes(Json::array({node(1, "vless://a@127.0.0.1:1", "JP"),
                                   node(2, "vless://b@127.0.0.1:1", "HK")}),
                      Json(1), true);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    NodeListView *list = page.list_view();
    const QModelIndex second = testenv::node_row(page, "2");
    const auto looks = [&] { return list->viewport()->grab(list->visualRect(second)).toImage(); };
    const QImage plain = looks();

    press(Qt::Key_Tab);
    press(Qt::Key_Down);
    QCOMPARE(testenv::focused_row(), second);
    QVERIFY2(looks() != plain, "no focus mark after an arrow key");
    // A press of the mouse (the right button: it does nothing else) ends the keyboard's turn.
    QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier,
                      list->visualRect(second).center());
    QCOMPARE(focused(), static_cast<QWidget *>(list));
    QVERIFY2(looks() == plain, "the focus mark stays under the mouse");
}

void TestKeyboard::focus_mark_shows_only_while_the_keyboard_is_used()
{
    StoredSession store;
    HomePage page(store.manager());
    page.resize(300, 504);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    PowerButton *button = page.power_button();
    const QImage plain = button->grab().toImage();
    // The window gave the focus to its first control without a key: no mark.
    QWidget *card = page.node_card();
    QCOMPARE(focused(), card);
    const QImage card_plain = card->grab().toImage();
    card->clearFocus();
    QVERIFY(card->grab().toImage() == card_plain);

    press(Qt::Key_Tab);
    QCOMPARE(focused(), card);
    QVERIFY2(card->grab().toImage() != card_plain, "no focus mark after Tab");
    press(Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(button));
    QVERIFY2(button->grab().toImage() != plain, "no focus mark after Tab");
    // A press of the mouse (the right button: it does nothing else) ends the keyboard's turn.
    QTest::mousePress(button, Qt::RightButton);
    QCOMPARE(focused(), static_cast<QWidget *>(button));
    QVERIFY2(button->grab().toImage() == plain, "the focus mark stays under the mouse");
    // A left click takes no focus into a painted control: the mouse user never sees a mark.
    QTest::mousePress(card, Qt::LeftButton);
    QVERIFY(!card->hasFocus());
    QVERIFY(card->grab().toImage() == card_plain);
}

// The next list (a refresh while the keyboard is in the list) keeps the keyboard on the node it
// was on, wherever that node is now; without that node, on the selected one.
void TestKeyboard::a_new_list_keeps_the_keyboard_on_its_node()
{
    StoredSession store;
    NodesPage page(store.manager());
    page.resize(300, 504);
    Json nodes = Json::array();
    for (int id = 1; id <= 20; ++id)
        nodes.push_back(node(id, QStringLiteral("vless://x@127.0.0.1:1"), id % 2 ? "JP" : "HK"));
    page.update_nodes(nodes, Json(1), true);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    press(Qt::Key_Tab);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Down);
    const QString id = testenv::focused_row().data(NodeListModel::IdRole).toString();
    QCOMPARE(id, QStringLiteral("7"));

    Json reversed = Json::array();
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        reversed.push_back(*it);
    page.update_nodes(reversed, Json(1), true);
    NodeListView *list = page.list_view();
    QCOMPARE(focused(), static_cast<QWidget *>(list));
    QCOMPARE(testenv::focused_row().data(NodeListModel::IdRole).toString(), id);
    QVERIFY(list->viewport()->rect().contains(list->visualRect(testenv::focused_row())));

    reversed.erase(std::find_if(reversed.begin(), reversed.end(),
                                [](const Json &record) { return record.at("id") == 7; }));
    page.update_nodes(reversed, Json(1), true);
    QCOMPARE(testenv::focused_row().data(NodeListModel::IdRole).toString(), QStringLiteral("1"));
}

void TestKeyboard::escape_never_checks_a_payment_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("payment page in the browser") << "payurl"
                                                 << "PayWaitDialog";
    QTest::newRow("QR code") << "qrcode"
                             << "QrPayDialog";
}

void TestKeyboard::escape_never_checks_a_payment()
{
    QFETCH(QString, field);
    QFETCH(QString, dialog);
    ScriptedAccountService service;
    service.offer_products(Json::parse(R"([{"label": "month", "value": "月卡", "price": 19.9}])"));
    service.answer("POST", "/pays/", 200,
                   {{"trade_no", "T-K"}, {field.toStdString(), "https://pay.test/k"}});
    service.answer("GET", "/pays/query", 200, {{"status", "paid"}});
    UrlRecorder urls({"http", "https"});
    VipPageHarness harness;
    // Only the user's checks: none by themselves while the dialog is open.
    harness.page.set_payment_pacing(QUIET);
    harness.wait_until_idle();
    harness.window.show();
    harness.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&harness.window));

    QStringList shown;
    DialogScript script;
    script
        .then([&shown](QWidget *modal) {
            // The first method has the focus; Space chooses it.
            shown << QString::fromLatin1(modal->metaObject()->className());
            if (!press_in(modal, Qt::Key_Space))
                shown << QStringLiteral("(no focus)");
        })
        .then([&shown](QWidget *modal) {
            shown << QString::fromLatin1(modal->metaObject()->className());
            if (!press_in(modal, Qt::Key_Escape))
                shown << QStringLiteral("(no focus)");
        });
    open_buy_dialogs(harness);
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });
    QCOMPARE(shown, (QStringList{"PayMethodDialog", dialog}));
    QCOMPARE(service.requests_to("/pays/").size(), std::size_t(1));
    QCOMPARE(service.requests_to("/pays/query").size(), std::size_t(0));
}

void TestKeyboard::confirming_by_key_keeps_the_focus_on_the_button_data()
{
    escape_never_checks_a_payment_data();
}

// A disabled button would hand the focus on to "取消", where the next Space would cancel: the
// focus waits on the dialog and comes back, and with it the status line, said with the button.
void TestKeyboard::confirming_by_key_keeps_the_focus_on_the_button()
{
    QFETCH(QString, field);
    ScriptedAccountService service;
    service.offer_products(Json::parse(R"([{"label": "month", "value": "月卡", "price": 19.9}])"));
    service.answer("POST", "/pays/", 200,
                   {{"trade_no", "T-F"}, {field.toStdString(), "https://pay.test/f"}});
    AnswerGate gate(service.server());
    service.server().route("GET", "/pays/query",
                           gate.hold(402, R"({"code":402,"msg":"订单未支付"})"));
    UrlRecorder urls({"http", "https"});
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    harness.wait_until_idle();
    harness.window.show();
    harness.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&harness.window));

    QString focus_while_checking;
    bool open_after_a_second_space = false;
    QString focus_after;
    QString said;
    DialogScript script;
    script.then([](QWidget *modal) { press_in(modal, Qt::Key_Space); }).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<PayCheckDialog *>(modal);
        QPushButton *confirm = dialog->confirm_button();
        modal->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(modal));
        for (int i = 0; i < 4 && focused() != confirm; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focused(), static_cast<QWidget *>(confirm));
        press(Qt::Key_Space);
        QVERIFY(!confirm->isEnabled());
        focus_while_checking = describe(focused());
        // Pressed again while the check runs: nothing is cancelled, nothing more asked.
        press(Qt::Key_Space);
        open_after_a_second_space = modal->isVisible();
        gate.open();
        if (!open_after_a_second_space)
            return;
        testenv::wait_until([confirm] { return confirm->isEnabled(); });
        focus_after = describe(focused());
        said = QAccessible::queryAccessibleInterface(confirm)->text(QAccessible::Description);
        press(Qt::Key_Escape);
    });
    open_buy_dialogs(harness);
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });

    QVERIFY(script.unexpected().isEmpty());
    QCOMPARE(focus_while_checking,
             QString::fromLatin1(field == "payurl" ? "PayWaitDialog" : "QrPayDialog"));
    QVERIFY(open_after_a_second_space);
    QVERIFY2(focus_after.endsWith(QStringLiteral("已完成支付")), qPrintable(focus_after));
    QCOMPARE(said, QStringLiteral("尚未收到付款，到账后将自动更新"));
    QCOMPARE(service.requests_to("/pays/query").size(), std::size_t(1));
}

TARVELO_TEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
