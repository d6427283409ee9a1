// The window at the display's scale: ctest runs this program at QT_SCALE_FACTOR 1, 1.25, 1.5 and
// 2. The fixed window scales as a whole, every label's text fits its label on every page and
// dialog, and images are drawn from device pixels, never enlarged from a smaller picture.
#include "Scenes.h"
#include "support/EventWait.h"
#include "support/NodeListRows.h"
#include "support/PaintRecord.h"
#include "support/SlotCall.h"
#include "support/WindowHarness.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodeRowDelegate.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/widgets/FitLabel.h"
#include "ui/window/MainWindow.h"

#include <QLabel>
#include <QStackedWidget>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Far enough ahead that a stored membership with this end time still counts as running while the
// tests run.
const QString FUTURE = QStringLiteral("2099-12-31T00:00:00");

// The states of the window that open_on() can produce. Some differ only in data: HomeConnected is
// the home page with other values set, and the two Nodes states differ in one flag passed to
// update_nodes().
enum class Page
{
    Loading,
    Login,
    Home,
    HomeConnected,
    NodesMember,
    NodesGuest,
    Settings,
    Membership,
};

// The factor the process was started with, 1.0 when the variable is unset or empty. A text that is
// no number gives 0, and the ratio check in window_scales_as_a_whole() then fails.
double scale()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

// Turns a size in layout units into device pixels, rounding each side on its own with halves going
// up: 300x560 becomes 375x700 at 1.25, and 15 becomes 23 at 1.5.
QSize scaled(const QSize &size)
{
    return QSize(qRound(size.width() * scale()), qRound(size.height() * scale()));
}

// One node for each tag, with ids counting from 1, so JP is 1, HK is 2 and TH is 6. Callers rely
// on this numbering when they name a current node.
Json sample_nodes()
{
    Json nodes = Json::array();
    const char *tags[] = {"JP", "HK", "US", "SG", "GB", "TH"};
    int id = 0;
    for (const char *tag : tags)
        nodes.push_back(Json{{"id", ++id}, {"url", "vless://x@127.0.0.1:1"}, {"tag", tag}});
    return nodes;
}

// Plans for the membership page, mixing whole and decimal prices so that labels of different
// widths are measured.
Json sample_plans()
{
    return Json::parse(R"([
        {"label": "week", "value": "周卡", "price": 9.9, "average": 1.41},
        {"label": "month", "value": "月卡", "price": 30, "average": 1},
        {"label": "quarter", "value": "季卡", "price": 79, "average": 0.88},
        {"label": "year", "value": "年卡", "price": 288, "average": 0.79}
    ])");
}

// The text of `label` with its measure when the label cuts it, else an empty text. A FitLabel's
// whole text must fit at the size it is drawn at: one shortened to "…" is cut too.
QString clipped_text(QLabel *label)
{
    if (!label->isVisible() || label->text().isEmpty())
        return QString();
    const QString text = label->text();
    QFont font = label->font();
    if (auto *fit = qobject_cast<FitLabel *>(label))
        font = fit->fitted_font();
    const int margin = 2 * label->margin();
    const QRect room = label->contentsRect().adjusted(0, 0, -margin, -margin);
    if (label->wordWrap()) {
        // A wrapped text fits when the label is as high as its width needs.
        return label->heightForWidth(label->width()) > label->height() ? text : QString();
    }
    const QSize needed = QFontMetrics(font).size(0, text);
    if (needed.width() > room.width() || needed.height() > room.height())
        return QStringLiteral("%1 (%2x%3 in %4x%5)")
            .arg(text)
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
    return QString();
}

// Searches all descendants, including those on pages that are not shown; clipped_text() drops the
// latter. Returning every clipped text lets one failure message name them all.
QStringList clipped_labels(QWidget *root)
{
    QStringList clipped;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QString text = clipped_text(label);
        if (!text.isEmpty())
            clipped << text;
    }
    return clipped;
}

} // namespace

class TestScaling : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for
    // the slot of the same name without that ending.
    void window_scales_as_a_whole();
    void no_text_is_clipped_in_the_window_data();
    void no_text_is_clipped_in_the_window();
    void no_text_is_clipped_in_dialogs_data();
    void no_text_is_clipped_in_dialogs();
    void images_are_drawn_from_device_pixels();

private:
    // Not a slot, so Qt Test does not run it. The returned window belongs to the harness, which
    // must outlive every use of the reference.
    static MainWindow &open_on(WindowHarness &harness, Page page);
};

MainWindow &TestScaling::open_on(WindowHarness &harness, Page page)
{
    // The session has to be in the store before the window opens, since the window picks its first
    // page from it.
    if (page != Page::Loading && page != Page::Login)
        harness.store.login(Json{{"vip_timer", FUTURE.toStdString()}});
    MainWindow &window = harness.open();
    // Returned at once, because waiting for another root page would leave the loading page behind.
    if (page == Page::Loading)
        return window;
    harness.wait_for_root(page == Page::Login ? MainWindow::ROOT_LOGIN : MainWindow::ROOT_MAIN);
    // The calls begun at opening have to end before the sample nodes go in, or a late result could
    // still change the window under test.
    harness.wait_until_idle();
    testenv::call_slot(&window, "_on_nodes_loaded", Q_ARG(Json, sample_nodes()));
    switch (page) {
    case Page::HomeConnected:
        window.home_page()->set_state(QStringLiteral("connected"));
        // The widest speed there is.
        window.home_page()->update_speed(1048575.0, 1048575.0);
        break;
    case Page::NodesMember:
    case Page::NodesGuest:
        // Node 2 is the HK sample. The last argument is true for NodesMember and false for
        // NodesGuest.
        window.nodes_page()->update_nodes(sample_nodes(), Json(2), page == Page::NodesMember);
        testenv::call_slot(&window, "_switch_tab", Q_ARG(int, 1));
        break;
    case Page::Settings:
        testenv::call_slot(&window, "_switch_tab", Q_ARG(int, 2));
        break;
    case Page::Membership:
        testenv::call_slot(&window, "_open_vip_page");
        break;
    default:
        break;
    }
    return window;
}

void TestScaling::window_scales_as_a_whole()
{
    WindowHarness harness;
    MainWindow &window = open_on(harness, Page::Home);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Checked first, because the sizes below prove nothing about scaling if the factor never took
    // effect.
    QVERIFY2(std::abs(window.windowHandle()->devicePixelRatio() - scale()) < 0.01,
             "the scale factor did not reach the window");
    // Widget sizes are in layout units and stay 300x560 at every factor, while the grabbed picture
    // is in device pixels, 450x840 at 1.5.
    QCOMPARE(window.size(), QSize(300, 560));
    const QPixmap shot = window.grab();
    QCOMPARE(shot.size(), scaled(QSize(300, 560)));
}

void TestScaling::no_text_is_clipped_in_the_window_data()
{
    // Pages travel as int, which Qt's meta-type system already knows, and are cast back in the
    // test.
    QTest::addColumn<int>("page");
    QTest::newRow("loading") << int(Page::Loading);
    QTest::newRow("login") << int(Page::Login);
    QTest::newRow("home") << int(Page::Home);
    QTest::newRow("home, connected, widest speeds") << int(Page::HomeConnected);
    QTest::newRow("node list, member") << int(Page::NodesMember);
    QTest::newRow("node list, non-member") << int(Page::NodesGuest);
    QTest::newRow("settings") << int(Page::Settings);
    QTest::newRow("membership page") << int(Page::Membership);
}

void TestScaling::no_text_is_clipped_in_the_window()
{
    QFETCH(int, page);
    WindowHarness harness;
    MainWindow &window = open_on(harness, Page(page));
    // The plans are handed straight to the page's slot, so its price labels are filled without
    // waiting for a service.
    if (Page(page) == Page::Membership)
        testenv::call_slot(window.root_stack()->widget(MainWindow::ROOT_VIP), "_on_products_loaded",
                           Q_ARG(Json, sample_plans()));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Qt applies layout changes through posted events, so label sizes may be out of date until the
    // layout is brought up to date here.
    for (QLabel *label : window.findChildren<QLabel *>())
        testenv::lay_out_now(label);
    const QStringList clipped = clipped_labels(&window);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
}

void TestScaling::no_text_is_clipped_in_dialogs_data()
{
    QTest::addColumn<QString>("scene");
    for (const char *scene :
         {"message", "confirm", "welcome", "vip-required", "bind-email", "devices", "pay-method",
          "pay-wait", "pay-wait-unpaid", "pay-wait-failed", "qr-pay", "qr-pay-unpaid",
          "qr-pay-stopped", "pay-paid"})
        QTest::newRow(scene) << QString::fromLatin1(scene);
}

void TestScaling::no_text_is_clipped_in_dialogs()
{
    QFETCH(QString, scene);
    // The test owns the dialog, which is therefore also deleted when a failed check returns early.
    const std::unique_ptr<QWidget> dialog(Scene::build(scene));
    QVERIFY(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (QLabel *label : dialog->findChildren<QLabel *>())
        testenv::lay_out_now(label);
    const QStringList clipped = clipped_labels(dialog.get());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
}

void TestScaling::images_are_drawn_from_device_pixels()
{
    WindowHarness harness;
    MainWindow &window = open_on(harness, Page::NodesMember);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    testenv::call_slot(&window, "_on_node_selected", Q_ARG(Json, sample_nodes().at(0)));
    const auto drawn_at_scale = [](const QPixmap &image, const QSize &size) {
        return std::abs(image.devicePixelRatio() - scale()) < 0.01 && image.size() == scaled(size);
    };

    // The power button and the rows' flags are drawn straight at the screen's pixels.
    PowerButton *button = window.home_page()->power_button();
    const QList<QPixmap> button_images = testenv::record_painting(button).images;
    QVERIFY(!button_images.isEmpty());
    for (const QPixmap &image : button_images)
        QVERIFY2(drawn_at_scale(image, button->size()), "the power button is enlarged");
    int flags = 0;
    const NodeListView *list = window.nodes_page()->list_view();
    for (const QModelIndex &row : testenv::node_rows(*window.nodes_page())) {
        if (!list->viewport()->rect().intersects(list->visualRect(row)))
            continue;
        for (const QPixmap &image : testenv::record_painting(list, row).images) {
            QVERIFY2(drawn_at_scale(image, NodeRowDelegate::flag_rect().size()),
                     qPrintable(row.data().toString()));
            ++flags;
        }
    }
    QVERIFY(flags > 0);

    // Icons and flags in labels come from pictures at least as large as they are shown.
    int icons = 0;
    for (QLabel *label : window.findChildren<QLabel *>()) {
        const QPixmap source = label->pixmap(Qt::ReturnByValue);
        if (source.isNull() || !label->isVisibleTo(&window))
            continue;
        ++icons;
        const QSize shown = scaled(label->contentsRect().size());
        QVERIFY2(source.width() >= shown.width() && source.height() >= shown.height(),
                 qPrintable(QStringLiteral("%1x%2 shown from %3x%4")
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(source.width())
                                .arg(source.height())));
    }
    QVERIFY(icons > 0);
}

QTEST_MAIN(TestScaling)
#include "test_scaling.moc"
