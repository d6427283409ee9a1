// The node list page: grouping, selection by the id's text form, the membership lock, row
// clicks and the refresh cooldown, on the list's model and view.
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/NodeListRows.h"
#include "support/PaintRecord.h"
#include "support/SlotCall.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodeRowDelegate.h"
#include "ui/pages/nodes/NodeRowLook.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/widgets/ShadowedCard.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using testenv::click_row;
using testenv::node_rows;

namespace {

// Chosen to cover the grouping: tags that differ only in case (jp and JP, HK and hk), a text id
// among numbers, a node without a tag, and TH, which has no name of its own.
Json sample_nodes()
{
    return Json::array({
        Json{{"id", 1}, {"url", "vless://a"}, {"tag", "jp"}},
        Json{{"id", 2}, {"url", "vless://b"}, {"tag", "HK"}},
        Json{{"id", "7"}, {"url", "vless://c"}, {"tag", "JP"}},
        Json{{"id", 4}, {"url", "vless://d"}},
        Json{{"id", 5}, {"url", "vless://e"}, {"tag", "TH"}},
        Json{{"id", 6}, {"url", "vless://f"}, {"tag", "hk"}},
    });
}

// One shown line of the list: "#" + heading text, or the id of the row's record as JSON with
// its mark.
QStringList describe(const NodesPage &page, const Json &records = sample_nodes())
{
    const NodeListModel &model = page.list_model();
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (model.kind(row) == NodeListModel::Kind::Heading) {
            lines << QStringLiteral("#") + index.data().toString();
            continue;
        }
        const int node = index.data(NodeListModel::NodeRole).toInt();
        const Json id = node >= 0 ? records.at(std::size_t(node)).value("id", Json()) : Json(-1);
        lines << json::to_qstring(id.dump()) + QStringLiteral(" ") + testenv::row_mark(index);
    }
    return lines;
}

QString name_of(const QModelIndex &row)
{
    return row.data(Qt::DisplayRole).toString();
}

bool locked(const QModelIndex &row)
{
    return row.data(NodeListModel::LockedRole).toBool();
}

// The rows the model said have changed, in the order it said so.
QList<int> changed_rows(const QSignalSpy &changes)
{
    QList<int> rows;
    for (const QList<QVariant> &change : changes) {
        for (int row = change.at(0).toModelIndex().row(); row <= change.at(1).toModelIndex().row();
             ++row)
            rows << row;
    }
    return rows;
}

// A page inside a window, as the main window holds it; rows need a shown window to be clicked.
struct Shown
{
    // Declared before the page, because the page is built with this window as its parent. The
    // window also deletes the page, so the plain pointer needs no delete.
    QWidget window;
    NodesPage *page;

    Shown() : page(new NodesPage(nullptr, &window))
    {
        // A fixed size, small enough that a long list has to scroll;
        // rowsScrolledIntoViewCanBeClicked() depends on that.
        window.resize(300, 504);
        page->resize(300, 504);
        window.show();
    }
};

} // namespace

class TestNodes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyUntilFirstList();
    void emptyListShowsSmartEntry();
    void groupsByRegionInFirstSeenOrder();
    void headingText_data();
    void headingText();
    void selectionByTextForm_data();
    void selectionByTextForm();
    void rowLooks();
    void rowLightsUpUnderTheMouse_data();
    void rowLightsUpUnderTheMouse();
    void nonMemberSeesLockedRows();
    void memberClickSelects();
    void rightClickDoesNothing();
    void rowsScrolledIntoViewCanBeClicked();
    void refreshCooldown();
    void refreshWithoutCallback();
};

void TestNodes::emptyUntilFirstList()
{
    NodesPage page(nullptr);
    QCOMPARE(page.list_model().rowCount(), 0);
    // Nothing for Tab to stop at either.
    QCOMPARE(page.list_view()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(page.refresh_button()->text(), QStringLiteral("刷新"));
    QVERIFY(page.refresh_button()->isEnabled());
}

void TestNodes::emptyListShowsSmartEntry()
{
    NodesPage page(nullptr);
    page.update_nodes(Json::array(), Json(), false);
    QCOMPARE(describe(page), QStringList({QStringLiteral("-1 ✅")}));
    const QModelIndex smart = node_rows(page).at(0);
    QCOMPARE(smart.data(NodeListModel::IdRole).toString(), QStringLiteral("-1"));
    QCOMPARE(name_of(smart), QStringLiteral("智能选择"));
    QVERIFY(!locked(smart));
    QCOMPARE(page.list_view()->focusPolicy(), Qt::TabFocus);
}

void TestNodes::groupsByRegionInFirstSeenOrder()
{
    NodesPage page(nullptr);
    page.resize(300, 504);
    page.update_nodes(sample_nodes(), Json(2), true);
    QCOMPARE(describe(page), QStringList({
                                 QStringLiteral("-1 ○"),
                                 QStringLiteral("#  日本加速专线"),
                                 QStringLiteral("1 ○"),
                                 QStringLiteral("\"7\" ○"),
                                 QStringLiteral("#  香港加速专线"),
                                 QStringLiteral("2 ✅"),
                                 QStringLiteral("6 ○"),
                                 QStringLiteral("#  OTHER加速专线"),
                                 QStringLiteral("4 ○"),
                                 QStringLiteral("#  TH加速专线"),
                                 QStringLiteral("5 ○"),
                             }));
    // The row without a tag has no flag and the bare suffix as its name; the others keep
    // their own tag's case for the name lookup. Each paints its flag (an image, or the code's
    // letters where there is none), then its name, its quality line and its mark.
    const QList<QModelIndex> all = node_rows(page);
    QCOMPARE(name_of(all.at(1)), QStringLiteral("日本"));
    QCOMPARE(name_of(all.at(5)), QStringLiteral("加速专线"));
    QCOMPARE(name_of(all.at(6)), QStringLiteral("TH加速专线"));
    const QString unmeasured = QStringLiteral("线路质量：—");
    const testenv::PaintRecord japan = testenv::record_painting(page.list_view(), all.at(1));
    QCOMPARE(japan.images.size(), 1);
    // Runs of one font are drawn one by one: the texts joined, in the order drawn.
    QCOMPARE(japan.texts.join(QString()), QStringLiteral("日本") + unmeasured + "○");
    const testenv::PaintRecord untagged = testenv::record_painting(page.list_view(), all.at(5));
    QVERIFY(untagged.images.isEmpty());
    QCOMPARE(untagged.texts.join(QString()), QStringLiteral("加速专线") + unmeasured + "○");
    const testenv::PaintRecord thai = testenv::record_painting(page.list_view(), all.at(6));
    QVERIFY(thai.images.isEmpty());
    QCOMPARE(thai.texts.join(QString()), QStringLiteral("THTH加速专线") + unmeasured + "○");
    QCOMPARE(NodeRowDelegate::flag_rect().size(), QSize(36, 28));

    // Every row has its soft shadow; the smart entry's is a shade darker.
    for (const bool smart : {true, false}) {
        const widgets::ShadowedCard &shadow = NodeRowDelegate::card_of(smart);
        QCOMPARE(shadow.blurRadius(), 8.0);
        QCOMPARE(shadow.offset(), QPointF(0, 2));
        QCOMPARE(shadow.color(), QColor(0, 0, 0, smart ? 20 : 18));
    }
}

// The system's name is an argument of heading_text(), so the texts for all three systems can be
// checked on any one of them.
void TestNodes::headingText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("text");
    QTest::newRow("JP, Linux") << "JP"
                               << "Linux"
                               << "  日本加速专线";
    QTest::newRow("JP, Windows") << "JP"
                                 << "Windows"
                                 << "  日本加速专线";
    // Only Darwin gets the flag in the heading; on Linux and Windows the name follows the two
    // leading spaces directly.
    QTest::newRow("JP, Darwin") << "JP"
                                << "Darwin"
                                << "  🇯🇵  日本加速专线";
    QTest::newRow("OTHER, Linux") << "OTHER"
                                  << "Linux"
                                  << "  OTHER加速专线";
    // A region without a flag shows its code in the flag's place, so OTHER appears twice on
    // Darwin.
    QTest::newRow("OTHER, Darwin") << "OTHER"
                                   << "Darwin"
                                   << "  OTHER  OTHER加速专线";
    QTest::newRow("TH, Darwin") << "TH"
                                << "Darwin"
                                << "  TH  TH加速专线";
}

void TestNodes::headingText()
{
    QFETCH(QString, code);
    QFETCH(QString, system);
    QFETCH(QString, text);
    QCOMPARE(NodeListModel::heading_text(code, system), text);
}

// Ids are matched by their text, so a number and a string with the same digits are the same node.
// The columns hold JSON text because that can express both types, and null.
void TestNodes::selectionByTextForm_data()
{
    QTest::addColumn<QString>("selected"); // JSON text
    QTest::addColumn<QString>("marked");   // the id of the row with the mark, as JSON text
    QTest::newRow("none picks smart") << "null"
                                      << "-1";
    QTest::newRow("text -1 picks smart") << "\"-1\""
                                         << "-1";
    QTest::newRow("number -1") << "-1"
                               << "-1";
    QTest::newRow("number 7 finds text 7") << "7"
                                           << "\"7\"";
    QTest::newRow("text 1 finds number 1") << "\"1\""
                                           << "1";
    // An id that is not in the list does not fall back to the smart entry: no row has the mark.
    QTest::newRow("unknown id marks nothing") << "99"
                                              << "";
}

void TestNodes::selectionByTextForm()
{
    QFETCH(QString, selected);
    QFETCH(QString, marked);
    NodesPage page(nullptr);
    page.update_nodes(sample_nodes(), Json::parse(selected.toStdString()), true);
    QStringList ticked;
    for (const QString &line : describe(page)) {
        if (line.endsWith(QStringLiteral(" ✅")))
            ticked << line.chopped(2);
    }
    QCOMPARE(ticked, marked.isEmpty() ? QStringList() : QStringList{marked});
}

void TestNodes::rowLooks()
{
    const Json jp = Json::parse(R"({"id": 1, "tag": "JP"})");
    const struct
    {
        bool selected;
        bool vip;
        const char *look;
        const char *mark;
        const char *name_colour;
        const char *mark_colour;
        bool hover;
    } cases[] = {
        {false, true, "normal", "○", "#1A1A1A", "#DDDDDD", true},
        {true, true, "selected", "✅", "#1A1A1A", "#1A1A1A", false},
        {false, false, "locked", "●", "#AAAAAA", "#DDDDDD", false},
        {true, false, "locked", "●", "#AAAAAA", "#DDDDDD", false}, // locked wins over selected
    };
    for (const auto &c : cases) {
        NodeListModel model;
        std::vector<selection::Node> nodes{selection::Node::from_record(jp)};
        model.set_nodes(std::move(nodes), c.selected ? "1" : "", c.vip);
        const QModelIndex row = model.index(2); // after the smart entry and the heading
        QCOMPARE(locked(row), !c.vip);
        const NodeRowLook &look =
            NodeRowLook::of(locked(row), row.data(NodeListModel::SelectedRole).toBool());
        QCOMPARE(QString::fromLatin1(look.name), QString::fromLatin1(c.look));
        QCOMPARE(look.mark_text(), QString::fromUtf8(c.mark));
        QCOMPARE(look.name_color(), QColor(QLatin1String(c.name_colour)));
        QCOMPARE(look.mark_color(), QColor(QLatin1String(c.mark_colour)));
        QCOMPARE(look.hover, c.hover);
        QCOMPARE(NodeRowDelegate().sizeHint(QStyleOptionViewItem(), row).height(), 66);
    }
}

// Only a row that can be chosen and is not chosen yet reacts to the mouse, in line with the hover
// column of rowLooks().
void TestNodes::rowLightsUpUnderTheMouse_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("vip");
    QTest::addColumn<QString>("under_mouse"); // the card's painted colour under the mouse
    QTest::newRow("normal") << false << true << "#f5f5f5";
    QTest::newRow("selected") << true << true << "#ffffff";
    QTest::newRow("locked") << false << false << "#ffffff";
}

void TestNodes::rowLightsUpUnderTheMouse()
{
    QFETCH(bool, selected);
    QFETCH(bool, vip);
    QFETCH(QString, under_mouse);
    Shown shown;
    const Json jp = Json::parse(R"({"id": 1, "url": "vless://a", "tag": "JP"})");
    const Json next = Json::parse(R"({"id": 2, "url": "vless://b", "tag": "JP"})");
    shown.page->update_nodes(Json::array({jp, next}), selected ? Json(1) : Json(), vip);
    NodeListView *list = shown.page->list_view();
    const QModelIndex row = testenv::node_row(*shown.page, "1");
    QCOMPARE(row.data(NodeListModel::IdRole).toString(), QStringLiteral("1"));
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    // Between the text and the mark, where only the card shows.
    const QRect card = list->visualRect(row);
    const QPoint spot =
        list->viewport()->mapTo(&shown.window, QPoint(card.right() - 70, card.center().y()));
    const auto painted = [&] { return shown.window.grab().toImage().pixelColor(spot).name(); };
    // From a corner of this window, wherever an earlier case left the mouse.
    QTest::mouseMove(&shown.window, QPoint(1, 1));
    QCOMPARE(painted(), QStringLiteral("#ffffff"));

    QTest::mouseMove(list->viewport(), card.center());
    testenv::wait_until([&] { return list->hovered_row() == row; });
    QCOMPARE(painted(), under_mouse);
    QCOMPARE(list->viewport()->cursor().shape(), Qt::PointingHandCursor);

    // Just below the card, between it and the next: the list's own background, where nothing
    // lights up.
    QTest::mouseMove(list->viewport(), QPoint(card.center().x(), card.bottom() + 3));
    testenv::wait_until([&] { return !list->hovered_row().isValid(); });
    QCOMPARE(painted(), QStringLiteral("#ffffff"));
    QCOMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);

    QTest::mouseMove(list->viewport(), card.center());
    testenv::wait_until([&] { return list->hovered_row() == row; });
    QTest::mouseMove(&shown.window, QPoint(1, 1));
    testenv::wait_until([&] { return !list->hovered_row().isValid(); });
    QCOMPARE(painted(), QStringLiteral("#ffffff"));
}

void TestNodes::nonMemberSeesLockedRows()
{
    Shown shown;
    shown.page->update_nodes(sample_nodes(), Json(1), false);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    const QList<QModelIndex> all = node_rows(*shown.page);
    QVERIFY(!locked(all.first()));
    for (int i = 1; i < all.size(); ++i) {
        QVERIFY(locked(all.at(i)));
        QCOMPARE(testenv::row_mark(all.at(i)), QStringLiteral("●"));
    }

    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    QString title;
    QString text;
    QWidget *owner = nullptr;
    DialogScript script;
    script.then([&](QWidget *modal) {
        title = modal->windowTitle();
        owner = modal->parentWidget();
        text = modal->findChild<QLabel *>()->text();
        QTest::mouseClick(modal->findChild<QPushButton *>(), Qt::LeftButton);
    });
    click_row(*shown.page, all.at(2));
    QCOMPARE(title, QStringLiteral("会员专属节点"));
    QCOMPARE(text, QStringLiteral("该节点为会员专属，升级会员后即可使用全部节点。"));
    QCOMPARE(owner, &shown.window);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(shown.page->selected_id(), Json(1)); // nothing changed

    // The smart entry stays selectable.
    click_row(*shown.page, all.first());
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<Json>().dump(), std::string(R"({"id":-1,"tag":"智能"})"));
}

// A click chooses the node and moves the mark: the two rows change, the list stays.
void TestNodes::memberClickSelects()
{
    Shown shown;
    shown.page->update_nodes(sample_nodes(), Json(), true);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    const NodeListModel &model = shown.page->list_model();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    const QModelIndex clicked = node_rows(*shown.page).at(2); // {"id": "7", "tag": "JP"}
    click_row(*shown.page, clicked);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<Json>(), sample_nodes().at(2));
    QCOMPARE(shown.page->selected_id(), Json("7"));
    QCOMPARE(describe(*shown.page).at(3), QStringLiteral("\"7\" ✅"));
    QCOMPARE(describe(*shown.page).at(0), QStringLiteral("-1 ○"));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changed_rows(changes), (QList<int>{0, clicked.row()}));
    // Taken up again by the keyboard, the list starts at the new choice.
    QCOMPARE(shown.page->list_view()->currentIndex(), clicked);

    // Clicking the selected row again emits again.
    click_row(*shown.page, clicked);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(1).at(0).value<Json>(), sample_nodes().at(2));
    QCOMPARE(node_rows(*shown.page).size(), 7);
    QCOMPARE(resets.count(), 0);
}

void TestNodes::rightClickDoesNothing()
{
    Shown shown;
    shown.page->update_nodes(sample_nodes(), Json(), false);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    // No notice either. One that opened anyway is closed by the script, so the test fails
    // instead of waiting for ever.
    DialogScript no_dialogs;
    click_row(*shown.page, node_rows(*shown.page).at(0), Qt::RightButton);
    click_row(*shown.page, node_rows(*shown.page).at(1), Qt::RightButton);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(no_dialogs.seen(), QStringList());
    QVERIFY(!QApplication::activeModalWidget());
}

// Rows far below the visible part are painted once they are scrolled to, and clicked there.
void TestNodes::rowsScrolledIntoViewCanBeClicked()
{
    Json nodes = Json::array();
    for (int i = 1; i <= 60; ++i)
        nodes.push_back({{"id", i}, {"url", "vless://x"}, {"tag", i % 2 ? "JP" : "HK"}});
    Shown shown;
    shown.page->update_nodes(nodes, Json(), true);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    NodeListView *list = shown.page->list_view();
    const QModelIndex last = node_rows(*shown.page).last();
    QVERIFY(!list->viewport()->rect().intersects(list->visualRect(last)));

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QVERIFY(list->viewport()->rect().contains(list->visualRect(last)));
    // The list ends with its margin below the last row.
    QCOMPARE(list->viewport()->height() - 1 - list->visualRect(last).bottom(),
             NodeListView::MARGIN_BOTTOM);
    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(last).center());
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<Json>(), nodes.back()); // the HK rows follow the JP ones
}

void TestNodes::refreshCooldown()
{
    Shown shown;
    QPushButton *button = shown.page->refresh_button();
    int calls = 0;
    // Counts the calls by reference, so calls has to outlive the last click on the button.
    shown.page->set_refresh_callback([&calls] { ++calls; });

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(calls, 1);
    QVERIFY(!button->isEnabled());
    // The countdown text starts with the first tick, not with the click.
    QCOMPARE(button->text(), QStringLiteral("刷新"));
    // A second click while cooling down is not possible.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(calls, 1);

    QStringList texts;
    for (int i = 0; i < 5; ++i) {
        // Calls the timer's slot directly, so the five seconds pass without waiting. The first
        // tick shows 4s and the fifth brings back the label and enables the button.
        testenv::call_slot(shown.page, "_on_cooldown_tick");
        texts << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" off"));
    }
    QCOMPARE(texts, QStringList({"4s off", "3s off", "2s off", "1s off", "刷新"}));
    QTest::mouseClick(button, Qt::LeftButton);
    // After the cooldown the button calls the callback again.
    QCOMPARE(calls, 2);
}

void TestNodes::refreshWithoutCallback()
{
    Shown shown;
    QPushButton *button = shown.page->refresh_button();
    QTest::mouseClick(button, Qt::LeftButton);
    // The cooldown starts even when there is no callback to run.
    QVERIFY(!button->isEnabled());
    // The real one-second timer runs the cooldown to its end.
    testenv::wait_until([button] { return button->isEnabled(); });
    QCOMPARE(button->text(), QStringLiteral("刷新"));
}

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestNodes)
#include "test_nodes.moc"
