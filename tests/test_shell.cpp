// The application shell: main window navigation, tabs, centring, icon labels, tray rule.
#include "support/EventWait.h"
#include "support/SlotCall.h"
#include "support/TestEnv.h"
#include "ui/app/AppShell.h"
#include "ui/widgets/Assets.h"
#include "ui/window/LoadingPage.h"
#include "ui/window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A scratch entry in the asset folder that is removed again when the test ends.
class ScratchAsset
{
public:
    enum Kind
    {
        Folder,
        NotAnImage
    };

    explicit ScratchAsset(Kind kind)
        : _name(QStringLiteral("scratch-%1.png").arg(QUuid::createUuid().toString(QUuid::Id128)))
    {
        const QString path = widgets::asset_path(_name);
        if (kind == Folder) {
            QDir().mkpath(path);
        } else {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("this is not a PNG image");
        }
    }
    ~ScratchAsset()
    {
        const QString path = widgets::asset_path(_name);
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
    const QString &name() const { return _name; }

private:
    QString _name;
};

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void assetFolderIsTheBuildTrees();
    void iconLabelFallsBack_data();
    void iconLabelFallsBack();
    void iconLabelStretchesImage();
    void loadPixmapIgnoresSize();
    void tabPressOnIconOrLabelSwitches_data();
    void tabPressOnIconOrLabelSwitches();
    void tabColoursFollowActiveTab();
    void closingVipPageLandsOnSettings();
    void mainAreaKeepsLastTab();
    void startsOnLoadingPage();
    void firstPaintIsAnnouncedOnce_data();
    void firstPaintIsAnnouncedOnce();
    void centresOnFirstShowOnly();
    void trayTriggerTogglesWindow();
    void staleSocketEntryDoesNotBlock();
    void secondCheckSeesRunningInstance();
    void busyInstanceKeepsItsKey();
    void closingWindowWithoutTrayQuits();
};

void TestShell::assetFolderIsTheBuildTrees()
{
    // A test program sits in <build>/tests; the build writes its images to <build>/asset.
    const QString built = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../asset");
    QCOMPARE(widgets::_asset_root(), built);
    QVERIFY(QFileInfo(widgets::asset_path(QStringLiteral("icon.png"))).isFile());
}

void TestShell::iconLabelFallsBack_data()
{
    QTest::addColumn<int>("kind"); // 0 missing, 1 folder, 2 not an image
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("points");
    QTest::newRow("missing 36") << 0 << 36 << 30;
    QTest::newRow("missing 28") << 0 << 28 << 22;
    QTest::newRow("missing 12") << 0 << 12 << 10;
    QTest::newRow("folder 36") << 1 << 36 << 30;
    QTest::newRow("not an image 28") << 2 << 28 << 22;
    QTest::newRow("not an image 12") << 2 << 12 << 10;
}

void TestShell::iconLabelFallsBack()
{
    QFETCH(int, kind);
    QFETCH(int, size);
    QFETCH(int, points);
    std::unique_ptr<ScratchAsset> scratch;
    QString name = QStringLiteral("no-such-image.png");
    if (kind != 0) {
        scratch = std::make_unique<ScratchAsset>(kind == 1 ? ScratchAsset::Folder
                                                           : ScratchAsset::NotAnImage);
        name = scratch->name();
    }
    QVERIFY(!widgets::load_pixmap(name).has_value());
    std::unique_ptr<QLabel> label(widgets::make_icon_label(name, size, QStringLiteral("🌐")));
    QCOMPARE(label->size(), QSize(size, size));
    QCOMPARE(label->text(), QStringLiteral("🌐"));
    QCOMPARE(label->font().pointSize(), points);
    QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(label->styleSheet(), QStringLiteral("background: transparent;"));
}

void TestShell::iconLabelStretchesImage()
{
    std::unique_ptr<QLabel> label(widgets::make_icon_label(QStringLiteral("JP.svg"), 36, "x"));
    QVERIFY(label->text().isEmpty());
    QVERIFY(label->hasScaledContents());
    QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
    label->setFixedWidth(44);
    QCOMPARE(label->size(), QSize(44, 36));
}

void TestShell::loadPixmapIgnoresSize()
{
    const auto plain = widgets::load_pixmap(QStringLiteral("icon.png"));
    const auto sized = widgets::load_pixmap(QStringLiteral("icon.png"), 48);
    QVERIFY(plain && sized);
    QCOMPARE(plain->size(), sized->size());
    QCOMPARE(plain->toImage(), sized->toImage());
}

void TestShell::tabPressOnIconOrLabelSwitches_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("button");
    QTest::newRow("icon") << "tabIcon" << int(Qt::LeftButton);
    QTest::newRow("label") << "tabLabel" << int(Qt::LeftButton);
    QTest::newRow("frame, right button") << "tabBtn" << int(Qt::RightButton);
}

void TestShell::tabPressOnIconOrLabelSwitches()
{
    QFETCH(QString, part);
    QFETCH(int, button);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    testenv::call_slot(&window, "_show_main");
    for (int idx : {2, 1, 0}) {
        auto *target = window.findChild<QWidget *>(part + QString::number(idx));
        QVERIFY(target);
        // Press inside the window at the target's place, so the event is routed as a real
        // click would be (labels let it through to the tab frame).
        const QPoint at = target->mapTo(&window, target->rect().center());
        QTest::mousePress(window.windowHandle(), Qt::MouseButton(button), {}, at);
        QTest::mouseRelease(window.windowHandle(), Qt::MouseButton(button), {}, at);
        QCOMPARE(window.page_stack()->currentIndex(), idx);
    }
}

void TestShell::tabColoursFollowActiveTab()
{
    MainWindow window;
    window.root_stack(); // the navigation is built with the pages, after the first paint
    const auto colourOf = [&](const QString &name) {
        return window.findChild<QLabel *>(name)->styleSheet();
    };
    QVERIFY(colourOf("tabLabel0").contains("#4FC3F7"));
    QVERIFY(colourOf("tabLabel1").contains("#6B8EAE"));
    testenv::call_slot(&window, "_switch_tab", Q_ARG(int, 1));
    QVERIFY(colourOf("tabLabel0").contains("#6B8EAE"));
    QVERIFY(colourOf("tabLabel1").contains("#4FC3F7"));
    QVERIFY(colourOf("tabIcon1").contains("#4FC3F7"));
    QVERIFY(colourOf("tabLabel1").contains("font-size: 10px"));
}

void TestShell::closingVipPageLandsOnSettings()
{
    MainWindow window;
    for (int from : {0, 1, 2}) {
        testenv::call_slot(&window, "_show_main");
        testenv::call_slot(&window, "_switch_tab", Q_ARG(int, from));
        testenv::call_slot(&window, "_open_vip_page");
        QCOMPARE(window.root_stack()->currentIndex(), int(MainWindow::ROOT_VIP));
        testenv::call_slot(&window, "_close_vip_page");
        QCOMPARE(window.root_stack()->currentIndex(), int(MainWindow::ROOT_MAIN));
        QCOMPARE(window.page_stack()->currentIndex(), 2);
    }
}

void TestShell::mainAreaKeepsLastTab()
{
    MainWindow window;
    testenv::call_slot(&window, "_show_main");
    QCOMPARE(window.page_stack()->currentIndex(), 0);
    testenv::call_slot(&window, "_switch_tab", Q_ARG(int, 1));
    testenv::call_slot(&window, "_show_login");
    testenv::call_slot(&window, "_show_main");
    QCOMPARE(window.page_stack()->currentIndex(), 1);
}

void TestShell::startsOnLoadingPage()
{
    MainWindow window;
    QCOMPARE(window.root_stack()->currentIndex(), int(MainWindow::ROOT_LOADING));
    QCOMPARE(window.size(), QSize(300, 560));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.windowTitle(), QStringLiteral("塔维洛"));
}

namespace {

// Counts the paints a widget receives, and keeps them from it when asked: as a window that is
// not mapped yet, sits on another workspace or gets no frame from its compositor.
class PaintBlocker : public QObject
{
public:
    explicit PaintBlocker(bool block) : _block(block) {}
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        ++paints;
        return _block;
    }

private:
    const bool _block;
};

} // namespace

void TestShell::firstPaintIsAnnouncedOnce_data()
{
    QTest::addColumn<bool>("painted");
    QTest::addColumn<bool>("page_changes_first");
    QTest::newRow("painted") << true << false;
    QTest::newRow("never painted") << false << false;
    QTest::newRow("never painted, the login page comes first") << false << true;
}

// The tray, the start-up repair and the window icon start on first_painted, whether or not a
// paint ever comes, and only once.
void TestShell::firstPaintIsAnnouncedOnce()
{
    QFETCH(bool, painted);
    QFETCH(bool, page_changes_first);
    MainWindow window;
    // Filters run last installed first: the window's own never sees a blocked paint.
    PaintBlocker blocker(!painted);
    window.findChild<LoadingPage *>()->installEventFilter(&blocker);
    QSignalSpy announced(&window, &MainWindow::first_painted);
    window.show();
    if (page_changes_first) {
        testenv::call_slot(&window, "_show_login");
        QCOMPARE(announced.count(), 0); // on the next turn of the event loop
        QCoreApplication::processEvents();
        QCOMPARE(announced.count(), 1);
    }
    testenv::wait_until([&] { return announced.count() > 0; });
    if (painted)
        QVERIFY(blocker.paints > 0);

    // Later paints, page changes and the wait after the show announce nothing more.
    testenv::call_slot(&window, "_show_login");
    window.repaint();
    QTest::qWait(300);
    QCOMPARE(announced.count(), 1);
}

void TestShell::centresOnFirstShowOnly()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    const QPoint expected(area.left() + (area.width() - 300) / 2,
                          area.top() + (area.height() - 560) / 2);
    QCOMPARE(window.pos(), expected);

    const QPoint moved = expected + QPoint(37, 21);
    window.move(moved);
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pos(), moved);
}

void TestShell::trayTriggerTogglesWindow()
{
    MainWindow window;
    app::toggle_window_on_trigger(&window); // hidden: shows
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isVisible());
    app::toggle_window_on_trigger(&window); // visible: hides
    QVERIFY(!window.isVisible());
    app::toggle_window_on_trigger(&window);
    QVERIFY(window.isVisible());
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    app::toggle_window_on_trigger(&window); // minimised: restores
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

void TestShell::staleSocketEntryDoesNotBlock()
{
    const QString key = app::_single_instance_name();
    // In the user's own runtime folder, not in a folder every user can reach.
    QCOMPARE(QFileInfo(key).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // A socket file left behind by a crashed instance: a server that vanished without
    // removing its entry.
    {
        QLocalServer crashed;
        crashed.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(crashed.listen(key));
        const QString entry = crashed.fullServerName();
        QVERIFY(QFile::exists(entry));
        crashed.close();
        // Re-create a dead entry at the same path the way a crash leaves it.
        QFile stale(entry);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    QVERIFY(!app::_is_already_running());
    QLocalSocket probe;
    probe.connectToServer(key);
    QVERIFY(probe.waitForConnected(1000));
}

void TestShell::secondCheckSeesRunningInstance()
{
    // The key was taken by the previous test function in this process.
    QVERIFY(app::_is_already_running());
}

// A running instance that takes no connection in time (its queue of waiting connections is
// full) is no crashed one: its entry is not removed, and this start does not run.
void TestShell::busyInstanceKeepsItsKey()
{
    const QString key = app::_single_instance_name();
    QLocalServer::removeServer(key); // the key this process took in an earlier case
    const QByteArray path = QFile::encodeName(key);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int busy = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(::bind(busy, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(busy, 0) == 0);
    // Fills the queue: a further connection would have to wait.
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const bool queued =
            ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        waiting.push_back(client);
        if (!queued)
            break;
    }

    const bool running = app::_is_already_running();
    const bool entry_kept = QFileInfo(key).exists();
    for (const int client : waiting)
        ::close(client);
    ::close(busy);
    QVERIFY(running);
    QVERIFY(entry_kept);
}

void TestShell::closingWindowWithoutTrayQuits()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    MainWindow window;
    QVERIFY(!app::_setup_tray(*qApp, &window, nullptr));
    QVERIFY(qApp->quitOnLastWindowClosed());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool quitByClose = false;
    QTimer::singleShot(0, &window, [&] { window.close(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitByClose = true; });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(20000);
    QApplication::exec();
    QVERIFY(safety.isActive()); // ended by the window closing, not by the safety net
    QVERIFY(quitByClose);
}

QTEST_MAIN(TestShell)
#include "test_shell.moc"
