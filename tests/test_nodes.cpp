// The node list page: grouping, selection by the id's text form, the membership lock, row
// clicks and the refresh cooldown.
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/SlotCall.h"
#include "ui/pages/nodes/GroupHeader.h"
#include "ui/pages/nodes/NodeItem.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/widgets/ShadowedCard.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One shown line of the list: "#" + heading text, or the row's id text with its mark.
QStringList describe(const NodesPage &page)
{
    QStringList lines;
    // Goes through the widgets in list order; one that is neither a heading nor a row is left out.
    for (QWidget *widget : page.list_widgets()) {
        if (auto *header = qobject_cast<GroupHeader *>(widget)) {
            lines << QStringLiteral("#") + header->text();
        } else if (auto *row = qobject_cast<NodeItem *>(widget)) {
            // A node without an id shows as null. The conditional makes a copy, which the
            // reference keeps alive to the end of the block.
            const Json &id = row->node().contains("id") ? row->node().at("id") : Json();
            // dump() keeps the quotes of a text id, so "7" and 7 give different lines.
            lines << json::to_qstring(id.dump()) + QStringLiteral(" ") + row->mark();
        }
    }
    return lines;
}

QList<NodeItem *> rows(const NodesPage &page)
{
    QList<NodeItem *> found;
    for (QWidget *widget : page.list_widgets()) {
        if (auto *row = qobject_cast<NodeItem *>(widget))
            found << row;
    }
    return found;
}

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

// Most tests fill a page through update_nodes(nodes, selected id, membership) and read the result
// back through describe() or rows(). Tests that click or move the mouse use Shown; the others need
// no window.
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
    void memberClickSelectsAndRebuilds();
    void rightClickDoesNothing();
    void rowsScrolledIntoViewCanBeClicked();
    void refreshCooldown();
    void refreshWithoutCallback();
};

void TestNodes::emptyUntilFirstList()
{
    NodesPage page(nullptr);
    // Before the first update_nodes() not even the smart entry is there. An empty list, as in the
    // next test, does bring it.
    QVERIFY(page.list_widgets().isEmpty());
    QCOMPARE(page.refresh_button()->text(), QStringLiteral("刷新"));
    QVERIFY(page.refresh_button()->isEnabled());
}

void TestNodes::emptyListShowsSmartEntry()
{
    NodesPage page(nullptr);
    // A null selection puts the mark on the smart entry, and the missing membership does not lock
    // it.
    page.update_nodes(Json::array(), Json(), false);
    QCOMPARE(describe(page), QStringList({QStringLiteral("-1 ✅")}));
    const NodeItem *smart = rows(page).at(0);
    // The smart entry's own record, with id -1. The same text is what node_selected sends when the
    // entry is clicked. Its tag differs from the name shown.
    QCOMPARE(smart->node().dump(), std::string(R"({"id":-1,"tag":"智能"})"));
    QCOMPARE(smart->name(), QStringLiteral("智能选择"));
    QVERIFY(!smart->is_locked());
}

void TestNodes::groupsByRegionInFirstSeenOrder()
{
    NodesPage page(nullptr);
    page.update_nodes(sample_nodes(), Json(2), true);
    // Groups stand in the order in which their region first appears: JP from id 1, HK from id 2,
    // OTHER from id 4, TH from id 5. Case is ignored, so id 6 with "hk" joins id 2, and within a
    // group the order of the list is kept.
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
    // their own tag's case for the name lookup.
    const QList<NodeItem *> all = rows(page);
    QCOMPARE(all.at(1)->name(), QStringLiteral("日本"));
    // The rows are the smart entry, 1, "7", 2, 6, 4 and 5, so number 5 is id 4, the node without a
    // tag, and number 6 is id 5 with TH.
    QCOMPARE(all.at(5)->name(), QStringLiteral("加速专线"));
    QCOMPARE(all.at(5)->flag_text(), QString());
    QVERIFY(all.at(5)->flag_pixmap().isNull());
    QCOMPARE(all.at(6)->name(), QStringLiteral("TH加速专线"));
    // With no flag for TH, the code itself stands in its place.
    QCOMPARE(all.at(6)->flag_text(), QStringLiteral("TH"));
    QCOMPARE(all.at(1)->flag_rect().size(), QSize(36, 28));

    // Every row has its soft shadow; the smart entry's is a shade darker.
    for (NodeItem *row : all) {
        const widgets::ShadowedCard *shadow = row->shadow();
        QVERIFY(shadow);
        QCOMPARE(shadow->blurRadius(), 8.0);
        QCOMPARE(shadow->offset(), QPointF(0, 2));
        // The last number is the alpha value out of 255: 20 for the smart entry, 18 for the
        // others.
        QCOMPARE(shadow->color(), QColor(0, 0, 0, row == all.first() ? 20 : 18));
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
    QCOMPARE(GroupHeader::heading_text(code, system), text);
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
    for (NodeItem *row : rows(page)) {
        if (row->mark() == QStringLiteral("✅"))
            ticked << json::to_qstring(row->node().at("id").dump());
    }
    // Comparing the whole list also proves that no second row is ticked. An empty marked column
    // stands for no ticked row.
    QCOMPARE(ticked, marked.isEmpty() ? QStringList() : QStringList{marked});
}

void TestNodes::rowLooks()
{
    const Json jp = Json::parse(R"({"id": 1, "tag": "JP"})");
    // The first two members are what the row is built from, the others what it must then show.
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
        // A row works without a page. The third argument is the membership, and a row that is not
        // the smart entry is locked exactly when it is false.
        NodeItem row(jp, c.selected, c.vip);
        QCOMPARE(row.look(), QString::fromLatin1(c.look));
        // The marks are not ASCII and are read as UTF-8; the look and the colours are plain ASCII.
        QCOMPARE(row.mark(), QString::fromUtf8(c.mark));
        QCOMPARE(row.is_locked(), !c.vip);
        QCOMPARE(row.name_colour(), QColor(QLatin1String(c.name_colour)));
        QCOMPARE(row.mark_colour(), QColor(QLatin1String(c.mark_colour)));
        QCOMPARE(row.has_hover(), c.hover);
        // The same height in every look, so a changed selection or membership does not shift the
        // list.
        QCOMPARE(row.height(), 66);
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
    // Without a selection the mark goes to the smart entry, which leaves this row in its normal
    // look.
    shown.page->update_nodes(Json::array({jp}), selected ? Json(1) : Json(), vip);
    // The smart entry comes first, so the last row is the one for the single node; the comparison
    // below makes sure of it.
    NodeItem *row = rows(*shown.page).last();
    QCOMPARE(row->node(), jp);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    // Between the text and the mark, where only the card shows.
    const QPoint spot = row->mapTo(&shown.window, QPoint(row->width() - 70, row->height() / 2));
    // Grabs the window anew on each call, so every check sees the current painting. name() gives
    // the colour as lower-case #rrggbb, the form used in the data column.
    const auto painted = [&] { return shown.window.grab().toImage().pixelColor(spot).name(); };
    // From a corner of this window, wherever an earlier case left the mouse.
    QTest::mouseMove(&shown.window, QPoint(1, 1));
    QCOMPARE(painted(), QStringLiteral("#ffffff"));

    // The mouse goes to the middle of the row while the colour is read near its right end: the
    // card as a whole has to change, not just the part under the pointer.
    QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
    // The row learns of the mouse through events, so the colour is read only once it reports being
    // under it. Leaving the row is handled the same way below.
    testenv::wait_until([row] { return row->underMouse(); });
    QCOMPARE(painted(), under_mouse);

    QTest::mouseMove(&shown.window, QPoint(1, 1));
    testenv::wait_until([row] { return !row->underMouse(); });
    QCOMPARE(painted(), QStringLiteral("#ffffff"));
}

void TestNodes::nonMemberSeesLockedRows()
{
    Shown shown;
    // The selected id 1 is a real node, yet without membership its row shows the locked mark and
    // not the tick.
    shown.page->update_nodes(sample_nodes(), Json(1), false);
    const QList<NodeItem *> all = rows(*shown.page);
    QVERIFY(!all.first()->is_locked());
    // Starts at 1 to leave out the smart entry, which is never locked.
    for (int i = 1; i < all.size(); ++i) {
        QVERIFY(all.at(i)->is_locked());
        QCOMPARE(all.at(i)->mark(), QStringLiteral("●"));
    }

    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    QString title;
    QString text;
    QWidget *owner = nullptr;
    DialogScript script;
    // Set up before the click, because the notice is modal and has to be answered while it is
    // open. The values are copied out here, since the dialog may be gone by the time they are
    // compared.
    script.then([&](QWidget *modal) {
        title = modal->windowTitle();
        owner = modal->parentWidget();
        text = modal->findChild<QLabel *>()->text();
        QTest::mouseClick(modal->findChild<QPushButton *>(), Qt::LeftButton);
    });
    QTest::mouseClick(all.at(2), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("会员专属节点"));
    QCOMPARE(text, QStringLiteral("该节点为会员专属，升级会员后即可使用全部节点。"));
    // The dialog belongs to the window, not to the page or the row that was clicked.
    QCOMPARE(owner, &shown.window);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(shown.page->selected_id(), Json(1)); // nothing changed
    // Still the same row object: a click on a locked row does not rebuild the list.
    QCOMPARE(rows(*shown.page).at(2), all.at(2));

    // The smart entry stays selectable.
    QTest::mouseClick(all.first(), Qt::LeftButton);
    QCOMPARE(chosen.count(), 1);
    // The signal carries the whole record, not only the id.
    QCOMPARE(chosen.at(0).at(0).value<Json>().dump(), std::string(R"({"id":-1,"tag":"智能"})"));
}

void TestNodes::memberClickSelectsAndRebuilds()
{
    Shown shown;
    shown.page->update_nodes(sample_nodes(), Json(), true);
    QSignalSpy chosen(shown.page, &NodesPage::node_selected);

    // Selecting rebuilds the list and destroys this row. QPointer turns null when that happens,
    // which the wait below relies on.
    QPointer<NodeItem> clicked = rows(*shown.page).at(2); // {"id": "7", "tag": "JP"}
    QTest::mouseClick(clicked, Qt::LeftButton);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<Json>(), sample_nodes().at(2));
    // The id keeps its own type: the text "7", not the number.
    QCOMPARE(shown.page->selected_id(), Json("7"));
    // The mark moved at once; the clicked row is gone once the event loop has run.
    QCOMPARE(describe(*shown.page).at(3), QStringLiteral("\"7\" ✅"));
    QCOMPARE(describe(*shown.page).at(0), QStringLiteral("-1 ○"));
    // The new list is in place as soon as the click returns, even though the old row may still
    // exist.
    QVERIFY(!rows(*shown.page).contains(clicked.data()));
    // The click is handled inside the row itself, so deleting the row at once would pull it away
    // from under its own event handler. It goes later, through the event loop.
    testenv::wait_until([&clicked] { return clicked.isNull(); });

    // Clicking the selected row again rebuilds and emits again.
    NodeItem *again = rows(*shown.page).at(2);
    QTest::mouseClick(again, Qt::LeftButton);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(1).at(0).value<Json>(), sample_nodes().at(2));
    // Compares addresses only and does not touch the old row.
    QVERIFY(rows(*shown.page).at(2) != again);
    // The smart entry and the six nodes: rebuilding twice leaves no old rows in the list.
    QCOMPARE(rows(*shown.page).size(), 7);
}

void TestNodes::rightClickDoesNothing()
{
    Shown shown;
    // Without membership the list has both kinds of row to try: the smart entry, which a left
    // click would select, and a locked one, which would open the notice.
    shown.page->update_nodes(sample_nodes(), Json(), false);
    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    NodeItem *smart = rows(*shown.page).at(0);
    NodeItem *locked = rows(*shown.page).at(1);
    // No notice either. One that opened anyway is closed by the script, so the test fails
    // instead of waiting for ever.
    DialogScript no_dialogs;
    QTest::mouseClick(smart, Qt::RightButton);
    QTest::mouseClick(locked, Qt::RightButton);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(no_dialogs.seen(), QStringList());
    QVERIFY(!QApplication::activeModalWidget());
}

// Rows far below the visible part are shown only as they come near it.
void TestNodes::rowsScrolledIntoViewCanBeClicked()
{
    Json nodes = Json::array();
    // Odd ids go to JP and even ones to HK. Sixty rows of 66 pixels need 3960 pixels, far more
    // than the 504 of the window.
    for (int i = 1; i <= 60; ++i)
        nodes.push_back({{"id", i}, {"url", "vless://x"}, {"tag", i % 2 ? "JP" : "HK"}});
    Shown shown;
    shown.page->update_nodes(nodes, Json(), true);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    NodeItem *last = rows(*shown.page).last();
    // The row exists from the start but is hidden, although its window is shown.
    QVERIFY(!last->isVisible());

    auto *scroll = shown.page->findChild<QScrollArea *>();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Checked straight after the scroll bar moves, with no wait: rows must be shown in direct
    // answer to the scrolling.
    QVERIFY(last->isVisible());
    // isVisible() alone would also hold for a row scrolled out of sight; a visible region that is
    // not empty means part of it can be seen.
    QVERIFY(last->visibleRegion().boundingRect().height() > 0);
    QSignalSpy chosen(shown.page, &NodesPage::node_selected);
    QTest::mouseClick(last, Qt::LeftButton);
    QCOMPARE(chosen.count(), 1);
    // The last row is id 60, the last HK node, which is also the last one in the list sent.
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
