// What a screen reader finds, in process: the accessible tree of every page and dialog the
// gallery builds (its controls, and its texts against what they paint), the node rows against
// what they paint, the tray menu, and the power button through a real connection (the real
// tunnel core, in a private network namespace).
#include "Scenes.h"
#include "TestPaths.h"
#include "support/AccessTree.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/NodeListRows.h"
#include "support/PaintRecord.h"
#include "support/Prerequisite.h"
#include "support/SlotCall.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "support/WindowHarness.h"
#include "tunnel/core/VpnManager.h"
#include "ui/access/AccessibleFactory.h"
#include "ui/app/AppShell.h"
#include "ui/app/QuitRequests.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/widgets/TabButton.h"
#include "ui/window/MainWindow.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using engine_test::core_processes;
using testenv::walk;

namespace {

constexpr quint16 VLESS_PORT = 20447;

// The role each kind of control must have; a focusable or pressable element of a kind not
// listed here fails the walk, so a new control cannot go unchecked.
const QHash<QString, QAccessible::Role> CONTROL_ROLES = {
    {"QPushButton", QAccessible::Button},   {"QLineEdit", QAccessible::EditableText},
    {"PowerButton", QAccessible::Button},   {"PressableFrame", QAccessible::Button},
    {"MenuRow", QAccessible::Button},       {"TabButton", QAccessible::PageTab},
    {"PlanCard", QAccessible::RadioButton}, {"QLabel", QAccessible::StaticText},
    {"NodeListView", QAccessible::List},    {"NodeListView entry", QAccessible::ListItem},
};

// The class of the control's widget; an entry of a view, which has none, by its view's.
QString class_of(const QAccessibleInterface *iface)
{
    if (iface->object())
        return QString::fromLatin1(iface->object()->metaObject()->className());
    const QAccessibleInterface *parent = iface->parent();
    return parent && parent->object()
               ? QString::fromLatin1(parent->object()->metaObject()->className()) +
                     QStringLiteral(" entry")
               : QStringLiteral("(no object)");
}

// Read-outs: the home page's texts that change, described by what they measure.
const QStringList READ_OUTS = {"已连接时长", "下载速度", "上传速度"};

// A text as a listener compares it with what is drawn: without the spaces and line breaks
// that laying it out adds or drops.
QString bare(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// Whether `said` is what `painted` shows: the same, or the whole of a text drawn cut short.
bool says(const QString &said, const QString &painted)
{
    const QString heard = bare(said);
    const QString shown = bare(painted);
    const QChar ellipsis(0x2026);
    if (shown.endsWith(ellipsis))
        return heard.size() >= shown.size() && heard.startsWith(shown.chopped(1));
    return heard == shown;
}

QString painted_text(QWidget *widget)
{
    return testenv::record_painting(widget).texts.join(QString());
}

// What is wrong with a control: no name, or a role other than its kind's.
QString control_fault(QAccessibleInterface *iface)
{
    const QString kind = class_of(iface);
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (name.isEmpty())
        return kind + QStringLiteral(": no name");
    if (!CONTROL_ROLES.contains(kind))
        return kind + QStringLiteral(" \"") + name +
               QStringLiteral("\": a kind of control nobody checked");
    if (iface->role() != CONTROL_ROLES.value(kind))
        return kind + QStringLiteral(" \"") + name +
               QStringLiteral("\": role %1").arg(int(iface->role()), 0, 16);
    return QString();
}

// What is wrong with a text of a label (a card's line, a read-out): said otherwise than drawn.
QString text_fault(QAccessibleInterface *iface)
{
    auto *label = qobject_cast<QLabel *>(iface->object());
    if (!label)
        return QString();
    const QString painted = painted_text(label);
    const QString name = iface->text(QAccessible::Name);
    if (says(name, painted))
        return QString();
    return class_of(iface) + QStringLiteral(" \"") + name + QStringLiteral("\" draws \"") +
           painted + QStringLiteral("\"");
}

// The texts drawn by shown labels under `root` that are not among the `heard` elements' objects:
// a card's lines hidden from the tree, say.
QStringList unheard_texts(QWidget *root, const QSet<QObject *> &heard)
{
    QStringList unheard;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QString painted = painted_text(label);
        if (label->isVisible() && !bare(painted).isEmpty() && !heard.contains(label))
            unheard << QStringLiteral("\"") + painted + QStringLiteral("\" is drawn, never heard");
    }
    return unheard;
}

// The marks a row shows at its right end.
const QString SELECTED_MARK = QStringLiteral("✅");
const QString OPEN_MARK = QStringLiteral("○");
const QString LOCKED_MARK = QStringLiteral("●");

QAccessibleInterface *interface_of(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

Json node(int id, const QString &url, const char *tag)
{
    return Json{{"id", id}, {"url", url.toStdString()}, {"tag", tag}};
}

} // namespace

class TestAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void every_control_is_named_and_has_its_role_data();
    void every_control_is_named_and_has_its_role();
    void node_rows_say_what_they_paint_data();
    void node_rows_say_what_they_paint();
    void a_selected_row_and_tab_are_marked();
    void payment_status_line_is_read_data();
    void payment_status_line_is_read();
    void presses_act_like_clicks();
    void tray_menu_is_named();
    void power_button_follows_a_connection();
};

void TestAccess::initTestCase()
{
    access::install();
}

void TestAccess::every_control_is_named_and_has_its_role_data()
{
    QTest::addColumn<QString>("scene");
    for (const QString &line : Scene::list()) {
        const QString name = line.section(QLatin1Char('\t'), 0, 0);
        QTest::newRow(qPrintable(name)) << name;
    }
}

void TestAccess::every_control_is_named_and_has_its_role()
{
    QFETCH(QString, scene);
    const std::unique_ptr<QWidget> widget(Scene::build(scene));
    QVERIFY(widget);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    testenv::wait_until([&] { return Scene::finished(scene, widget.get()); });

    QAccessibleInterface *root = interface_of(widget.get());
    QVERIFY(root);
    // The application's windows and dialogs are named; a page alone sits in a frame of the
    // gallery's.
    if (widget->inherits("QDialog") || widget->inherits("QMainWindow"))
        QVERIFY2(!root->text(QAccessible::Name).trimmed().isEmpty(), "the window has no name");
    // Every control is named, with its role; every text a label draws is heard as drawn, and
    // the read-outs say what they measure.
    int controls = 0;
    QStringList faults;
    QSet<QObject *> heard;
    QStringList read_outs;
    walk(root, [&](QAccessibleInterface *iface) {
        heard << iface->object();
        const bool control = iface->state().focusable || testenv::can_press(iface);
        controls += control ? 1 : 0;
        const bool shown_text = !control && !iface->state().invisible;
        const QString fault = control      ? control_fault(iface)
                              : shown_text ? text_fault(iface)
                                           : QString();
        if (!fault.isEmpty())
            faults << fault;
        const QString description = iface->text(QAccessible::Description);
        if (shown_text && iface->role() == QAccessible::StaticText &&
            READ_OUTS.contains(description))
            read_outs << description;
    });
    faults << unheard_texts(widget.get(), heard);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY2(controls > 0, "nothing to act on was found");
    const HomePage *home = widget->findChild<HomePage *>();
    QCOMPARE(read_outs, home && home->isVisible() ? READ_OUTS : QStringList());
}

void TestAccess::node_rows_say_what_they_paint_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<bool>("member");
    QTest::addColumn<QStringList>("headings");
    const QStringList five = {"日本加速专线", "香港加速专线", "美国加速专线", "新加坡加速专线",
                              "台湾加速专线"};
    const QStringList four = five.mid(0, 4);
    QTest::newRow("member") << "nodes-member" << true << five;
    QTest::newRow("non-member, real nodes locked") << "nodes-guest" << false << five;
    QTest::newRow("member, measured") << "nodes-probed-member" << true << four;
    QTest::newRow("non-member, measured") << "nodes-probed-guest" << false << four;
}

// Each row is judged by what its painting shows and by the page's own selection, never by what
// the row's interface reads for itself.
void TestAccess::node_rows_say_what_they_paint()
{
    QFETCH(QString, scene);
    QFETCH(bool, member);
    QFETCH(QStringList, headings);
    const std::unique_ptr<QWidget> widget(Scene::build(scene));
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    testenv::wait_until([&] { return Scene::finished(scene, widget.get()); });

    const NodesPage *page = widget->findChild<NodesPage *>();
    QVERIFY(page);
    const QString selected_id = page->selected_id().is_null()
                                    ? QStringLiteral("-1")
                                    : widgets::id_text(page->selected_id());
    const QList<QModelIndex> rows = testenv::node_rows(*page);
    QVERIFY(rows.size() > 2);
    int locked = 0;
    for (const QModelIndex &row : rows) {
        QAccessibleInterface *iface = testenv::entry_interface(*page, row);
        QVERIFY(iface);
        const QString id = row.data(NodeListModel::IdRole).toString();
        const testenv::PaintedRow painted = testenv::painted_row(*page, row);
        const QString name = iface->text(QAccessible::Name);
        const QString description = iface->text(QAccessible::Description);
        const QString heard = id + QStringLiteral(": ") + name + QStringLiteral(" | ") +
                              description + QStringLiteral(" / drawn: ") + painted.name +
                              QStringLiteral(" | ") + painted.quality;
        const bool smart = id == QLatin1String("-1");
        const bool locks = !member && !smart;
        const bool chosen = id == selected_id;
        // Named as the row's name line reads, and described by its quality line.
        QVERIFY2(!painted.name.isEmpty() && !painted.quality.isEmpty(), qPrintable(heard));
        QVERIFY2(name == painted.name, qPrintable(heard));
        QVERIFY2(description ==
                     (locks ? painted.quality + QStringLiteral("。") + NodeListModel::lock_reason()
                            : painted.quality),
                 qPrintable(heard));
        if (smart)
            QCOMPARE(name, QStringLiteral("智能选择"));
        // A locked row shows the lock, even where it is the selection, and is unavailable; an
        // open one shows whether it is the page's selection, and says so.
        QCOMPARE(painted.mark, locks ? LOCKED_MARK : chosen ? SELECTED_MARK : OPEN_MARK);
        QCOMPARE(iface->role(), QAccessible::ListItem);
        QCOMPARE(iface->state().disabled, locks);
        QCOMPARE(iface->state().selected, chosen);
        QVERIFY(iface->state().selectable);
        QVERIFY(iface->state().focusable);
        locked += iface->state().disabled ? 1 : 0;
    }
    QCOMPARE(locked, member ? 0 : int(rows.size()) - 1);
    // The region headings are headings, named as they read (less the indent they are drawn
    // with); the list is the list.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(page->list_view());
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("线路列表"));
    QStringList heard;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *entry = list->child(i);
        QCOMPARE(list->indexOfChild(entry), i);
        QCOMPARE(entry->parent(), list);
        if (entry->role() != QAccessible::Heading)
            continue;
        heard << entry->text(QAccessible::Name);
        const QModelIndex drawn = page->list_model().index(i);
        QCOMPARE(
            heard.last(),
            testenv::record_painting(page->list_view(), drawn).texts.join(QString()).trimmed());
    }
    QCOMPARE(heard, headings);
}

void TestAccess::a_selected_row_and_tab_are_marked()
{
    StoredSession store;
    store.login(Json{{"vip_timer", "2099-12-31T00:00:00"}});
    NodesPage page(store.manager());
    page.resize(300, 504);
    page.update_nodes(Json::array({node(7, "vless://a@127.0.0.1:1", "JP"),
                                   node(8, "vless://b@127.0.0.1:1", "HK")}),
                      Json(7), true);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const auto selected_names = [&page] {
        QStringList names;
        for (const QModelIndex &row : testenv::node_rows(page)) {
            QAccessibleInterface *iface = testenv::entry_interface(page, row);
            if (iface->state().selected)
                names << iface->text(QAccessible::Name);
        }
        return names;
    };
    QCOMPARE(selected_names(), QStringList{QStringLiteral("日本")});
    // Picked by a screen reader's press: the mark moves to the new row.
    testenv::entry_interface(page, testenv::node_row_named(page, QStringLiteral("香港")))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    testenv::wait_until([&] { return page.selected_id() == Json(8); });
    QCOMPARE(selected_names(), QStringList{QStringLiteral("香港")});
    // What a reader found in a list that has been replaced is gone with it, and presses
    // nothing; the new list's entry in its place says what that one shows.
    QAccessibleInterface *stale =
        testenv::entry_interface(page, testenv::node_row_named(page, QStringLiteral("日本")));
    page.update_nodes(Json::array({node(8, "vless://b@127.0.0.1:1", "HK"),
                                   node(7, "vless://a@127.0.0.1:1", "JP")}),
                      Json(8), true);
    QVERIFY(!stale->isValid());
    QVERIFY(!stale->actionInterface());
    QCOMPARE(testenv::entry_interface(page, testenv::node_row_named(page, QStringLiteral("日本")))
                 ->text(QAccessible::Name),
             QStringLiteral("日本"));

    TabButton first(0, QStringLiteral("home.png"), QStringLiteral("🏠"), QStringLiteral("首页"));
    first.set_active(true);
    QAccessibleInterface *tab = interface_of(&first);
    QCOMPARE(tab->text(QAccessible::Name), QStringLiteral("首页"));
    QCOMPARE(tab->role(), QAccessible::PageTab);
    QVERIFY(tab->state().selected);
    first.set_active(false);
    QVERIFY(!tab->state().selected);
}

void TestAccess::payment_status_line_is_read_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("line");
    QTest::newRow("waiting, unpaid") << "pay-wait-unpaid"
                                     << "尚未收到付款，到账后将自动更新";
    QTest::newRow("waiting, failed") << "pay-wait-failed"
                                     << "支付结果查询失败，请稍后重试";
    QTest::newRow("QR, unpaid") << "qr-pay-unpaid"
                                << "尚未收到付款，到账后将自动更新";
    QTest::newRow("QR, stopped") << "qr-pay-stopped"
                                 << "自动查询已停止，付款后请点击按钮";
}

// What a check found is a line of the dialog's text, and is said with the confirm button too,
// where the focus comes back after the user's check.
void TestAccess::payment_status_line_is_read()
{
    QFETCH(QString, scene);
    QFETCH(QString, line);
    const std::unique_ptr<QWidget> widget(Scene::build(scene));
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));

    QStringList texts;
    QString said_with_the_confirm_button;
    walk(interface_of(widget.get()), [&](QAccessibleInterface *iface) {
        if (iface->state().invisible)
            return;
        if (iface->role() == QAccessible::StaticText)
            texts << iface->text(QAccessible::Name);
        if (iface->role() == QAccessible::Button &&
            iface->text(QAccessible::Name).endsWith(QStringLiteral("已完成支付")))
            said_with_the_confirm_button = iface->text(QAccessible::Description);
    });
    QVERIFY2(texts.contains(line), qPrintable(texts.join(QStringLiteral(" | "))));
    QCOMPARE(said_with_the_confirm_button, line);
}

void TestAccess::presses_act_like_clicks()
{
    WindowHarness harness;
    harness.store.login(Json{{"vip_timer", "2099-12-31T00:00:00"}});
    MainWindow &window = harness.open();
    harness.wait_for_root(MainWindow::ROOT_MAIN);
    harness.wait_until_idle();
    QList<TabButton *> tabs = window.findChildren<TabButton *>();
    QCOMPARE(tabs.size(), 3);
    for (int index : {2, 1, 0}) {
        interface_of(tabs.at(index))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        testenv::wait_until([&] { return window.page_stack()->currentIndex() == index; });
        QVERIFY(interface_of(tabs.at(index))->state().selected);
    }
    // The home page's node card opens the node list.
    QWidget *card = window.home_page()->node_card();
    QAccessibleInterface *card_iface = interface_of(card);
    QCOMPARE(card_iface->role(), QAccessible::Button);
    QCOMPARE(card_iface->text(QAccessible::Name), window.home_page()->node_name()->text());
    card_iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    testenv::wait_until([&] { return window.page_stack()->currentIndex() == 1; });
}

void TestAccess::tray_menu_is_named()
{
    QuitRequests quit;
    QWidget window;
    std::unique_ptr<QMenu> menu(app::_make_tray_menu(&window, &quit));
    QAccessibleInterface *iface = interface_of(menu.get());
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("塔维洛"));
    QStringList items;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *item = iface->child(i);
        if (item->role() == QAccessible::MenuItem)
            items << item->text(QAccessible::Name);
    }
    QCOMPARE(items, (QStringList{QStringLiteral("显示塔维洛"), QStringLiteral("退出")}));
}

void TestAccess::power_button_follows_a_connection()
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
    harness.store.login(Json{{"vip_timer", "2099-12-31T00:00:00"}});
    MainWindow &window = harness.open();
    harness.wait_for_root(MainWindow::ROOT_MAIN);
    harness.wait_until_idle();
    testenv::call_slot(&window, "_on_nodes_loaded",
                       Q_ARG(Json, Json::array({node(1, vless.share_link("东京"), "JP")})));

    QAccessibleInterface *button = interface_of(window.home_page()->power_button());
    const auto heard = [button] {
        return button->text(QAccessible::Name) + QLatin1Char('|') +
               button->text(QAccessible::Description);
    };
    // Connected after the window: each entry is what the button says once the window has shown
    // the broadcast state. A state is broadcast again with each progress message; a screen
    // reader hears only changes.
    QStringList said;
    connect(&harness.vpn, &VpnManager::state_changed, this, [&](const QString &state) {
        const QString entry = state + QLatin1Char(' ') + heard();
        if (said.isEmpty() || said.last() != entry)
            said << entry;
    });
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(heard(), QStringLiteral("连接|未连接"));

    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    testenv::wait_until(
        [&] { return !said.isEmpty() && harness.vpn.state() != VpnState::CONNECTING; });
    QCOMPARE(said, (QStringList{"CONNECTING 断开|正在连接", "CONNECTED 断开|已连接"}));
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_SOCKS).body, QStringLiteral("tunnel ok /hello"));

    said.clear();
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    testenv::wait_until([&] { return harness.vpn.state() == VpnState::DISCONNECTED; });
    QCOMPARE(said.last(), QStringLiteral("DISCONNECTED 连接|未连接"));
    QCOMPARE(heard(), QStringLiteral("连接|未连接"));
    harness.window.reset();
    testenv::wait_until([] { return core_processes().isEmpty(); });
}

TARVELO_TEST_MAIN(TestAccess)
#include "test_access.moc"
