/*
 * Sets up the main window's two nested stacks, wires the pages' signals to the window's handlers
 * and moves between pages. The constructor builds just the root stack with its loading page and
 * starts the timers; _build_pages() adds the rest once, on first_painted() or when a DeferredPage
 * is used earlier. Root pages are reached through _show_root(), tabs through _switch_tab(). Both
 * go by index, so RootIndex, TABS, the order of insertion and the literal tab numbers must agree.
 */
#include "ui/window/MainWindow.h"

#include "session/SessionManager.h"
#include "tunnel/config/RoutingModeSetting.h"
#include "tunnel/core/VpnManager.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/LoginPage.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/pages/vip/VipPage.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/TabButton.h"
#include "ui/window/LoadingPage.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int WINDOW_WIDTH = 300;
constexpr int WINDOW_HEIGHT = 560;

struct TabSpec
{
    const char *image;
    const char *fallback;
    const char *label;
};

// The position here is the tab's number: 0 home, 1 nodes, 2 settings. The pages are added to
// _page_stack in the same order, and _switch_tab() is called with these numbers.
constexpr TabSpec TABS[] = {
    {"home.png", "🏠", "首页"},
    {"nodes.png", "🌐", "节点"},
    {"settings.png", "⚙", "设置"},
};

// With no selector, the rule also reaches the child widgets, which show this colour unless they
// set a background of their own.
QString background_css(const char *color)
{
    return QStringLiteral("background: %1;").arg(color);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(SessionManager::instance(), get_vpn_manager(), parent)
{}

MainWindow::MainWindow(SessionManager *session, VpnManager *vpn, QWidget *parent)
    : QMainWindow(parent), _session(session), _vpn(vpn), _read_counters(net::read_byte_counters)
{
    setWindowTitle(QStringLiteral("塔维洛"));
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // The stored mode is handed over before a page exists that could ask for a connection.
    _vpn->set_routing_mode(routing_setting::load());
    connect(_vpn, &VpnManager::state_changed, this, &MainWindow::_on_vpn_state_changed);
    connect(&_prober, &NodeProber::status_changed, this, [this](const QString &id) {
        _nodes_page->set_quality(id, _prober.delays().status(id));
    });
    _prober.set_core_record(&_vpn->probe_record());
    _clock.start();
    connect(&_prober, &NodeProber::round_finished, this, &MainWindow::_on_probe_round_finished);
    connect(&_prober, &NodeProber::result_arrived, this, &MainWindow::_on_probe_result);
    // After a wake-up or a network change the connected node may be gone: a round finds out,
    // once the network has settled.
    connect(_vpn, &VpnManager::world_changed, this, [this] { _world_round_timer->start(); });
    // _build_ui() has to come before _show_loading() and the currentChanged connection, which both
    // use _root_stack. _start_timers() creates the _world_round_timer that the handler above reads
    // only when the signal arrives; each further signal restarts its wait.
    _build_ui();
    _start_timers();
    _show_loading();
    connect(this, &MainWindow::first_painted, this, &MainWindow::_build_pages);
    connect(this, &MainWindow::first_painted, &_geo_updater, &GeoUpdater::start);
    // The loading page is never painted once another page has replaced it.
    connect(_root_stack, &QStackedWidget::currentChanged, this, [this] {
        if (_root_stack->currentWidget() != _loading_page)
            _announce_first_paint();
    });
}

void MainWindow::_build_ui()
{
    auto *central = new QWidget(this);
    central->setStyleSheet(background_css(widgets::C_BACKGROUND));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    _root_stack = new QStackedWidget(central);
    _root_stack->setStyleSheet(background_css(widgets::C_BACKGROUND));
    layout->addWidget(_root_stack);
    setCentralWidget(central);

    _loading_page = new LoadingPage(_root_stack);
    _root_stack->addWidget(_loading_page);
    _loading_page->installEventFilter(this);
}

void MainWindow::_build_pages()
{
    if (_pages_built)
        return;
    // Set before anything is built: a deferred page used during the build calls back into this
    // method, which must return rather than build a second set. Such a use gets a null pointer if
    // its page is not set yet.
    _pages_built = true;
    // In front of the loading page, which stays the current one: indices as in RootIndex.
    _login_page.set(new LoginPage(_session, _root_stack));
    connect(_login_page, &LoginPage::login_success, this, &MainWindow::_on_login_success);
    connect(_login_page, &LoginPage::back_requested, this, &MainWindow::_on_login_back);
    // Fetches the user again after a claim, so a new membership counts now instead of at the next
    // timed refresh.
    connect(_login_page, &LoginPage::free_vip_claimed, this, &MainWindow::_auto_refresh_user);
    // The loading page starts at index 0 and each insertion pushes it on by one, to 1, 2 and
    // finally 3, which is ROOT_LOADING. The insertions must go in rising order, as an index beyond
    // the end would append behind the loading page.
    _root_stack->insertWidget(ROOT_LOGIN, _login_page);
    _root_stack->insertWidget(ROOT_MAIN, _build_main_area());

    _vip_page.set(new VipPage(_session, _root_stack));
    connect(_vip_page, &VipPage::close_requested, this, &MainWindow::_close_vip_page);
    _root_stack->insertWidget(ROOT_VIP, _vip_page);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _loading_page && event->type() == QEvent::Paint)
        _announce_first_paint();
    // The paint event is only observed: passing on the base class's answer lets the loading page
    // still draw itself.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::_announce_first_paint()
{
    // The loading page's paint, a change of root page and the timer from showEvent() all end here,
    // in any order; the first one wins.
    if (_painted)
        return;
    _painted = true;
    // After the paint has gone through, not from inside it.
    QTimer::singleShot(0, this, [this] { Q_EMIT first_painted(); });
}

QWidget *MainWindow::_build_main_area()
{
    auto *area = new QWidget(_root_stack);
    area->setStyleSheet(background_css(widgets::C_BACKGROUND));
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Set before its first use, since the arrow on an unset deferred page would yield null during
    // the build.
    _page_stack.set(new QStackedWidget(area));
    _page_stack->setStyleSheet(QStringLiteral("background: transparent;"));

    _home_page.set(new HomePage(_session, _page_stack));
    connect(_home_page, &HomePage::navigate_to_nodes, this, [this] { _switch_tab(1); });
    connect(_home_page, &HomePage::navigate_to_vip, this, &MainWindow::_open_vip_page);
    connect(_home_page, &HomePage::request_connect, this, &MainWindow::_on_connect_request);
    connect(_home_page, &HomePage::request_disconnect, this, &MainWindow::_on_disconnect);
    _nodes_page.set(new NodesPage(_session, _page_stack));
    connect(_nodes_page, &NodesPage::node_selected, this, &MainWindow::_on_node_selected);
    // Goes through _manual_refresh() so that the next round of measurements counts as asked for by
    // the user, unlike a timed refresh.
    _nodes_page->set_refresh_callback([this] { _manual_refresh(); });
    _settings_page.set(new SettingsPage(_session, _page_stack));
    connect(_settings_page, &SettingsPage::open_vip, this, &MainWindow::_open_vip_page);
    connect(_settings_page, &SettingsPage::switch_account, this, &MainWindow::_on_switch_account);
    connect(_settings_page, &SettingsPage::routing_mode_changed, _vpn,
            &VpnManager::set_routing_mode);

    _page_stack->addWidget(_home_page);
    _page_stack->addWidget(_nodes_page);
    _page_stack->addWidget(_settings_page);

    layout->addWidget(_page_stack, 1);
    // Fills _tabs, so it must run before the shortcut loop, which takes its count from there. The
    // bar keeps its fixed 56 pixels and the stretch of 1 gives the pages the rest: 560 - 56 = 504.
    layout->addWidget(_build_nav_bar(), 0);
    // Ctrl+1, Ctrl+2, ... switch the tabs wherever the focus is, while the main area is shown.
    for (int index = 0; index < _tabs.size(); ++index) {
        // The digit keys have consecutive codes, so index 2 gives Key_3; this holds for up to nine
        // tabs.
        const auto key = static_cast<Qt::Key>(Qt::Key_1 + index);
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), area);
        connect(shortcut, &QShortcut::activated, this, [this, index] { _switch_tab(index); });
    }
    return area;
}

QWidget *MainWindow::_build_nav_bar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("navBar"));
    bar->setAccessibleName(QStringLiteral("页面导航"));
    bar->setFixedHeight(56);
    bar->setStyleSheet(
        QStringLiteral("QFrame#navBar { background: %1; border-top: 1px solid #1A3A5A; }")
            .arg(widgets::C_SURFACE));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    int index = 0;
    for (const TabSpec &spec : TABS) {
        auto *tab =
            new TabButton(index++, QString::fromUtf8(spec.image), QString::fromUtf8(spec.fallback),
                          QString::fromUtf8(spec.label), bar);
        connect(tab, &TabButton::pressed, this, &MainWindow::_switch_tab);
        layout->addWidget(tab, 1);
        _tabs.append(tab);
    }
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs[i]->set_active(i == 0);
    return bar;
}

void MainWindow::_show_login()
{
    _show_root(ROOT_LOGIN);
}

void MainWindow::_show_root(RootIndex index)
{
    // Without the pages the stack holds the loading page alone at index 0: ROOT_LOGIN would show
    // that one, and ROOT_MAIN would be out of range and change nothing.
    _build_pages();
    _root_stack->setCurrentIndex(index);
}

void MainWindow::_show_loading()
{
    // Chosen by widget, because its index is 0 before the pages are built and 3 afterwards.
    _root_stack->setCurrentWidget(_loading_page);
}

void MainWindow::_show_main()
{
    _show_root(ROOT_MAIN);
    _settings_page->refresh_ui();
}

void MainWindow::_switch_tab(int idx)
{
    // Changes the inner stack only; a caller coming from the login or membership page has to show
    // ROOT_MAIN as well.
    _page_stack->setCurrentIndex(idx);
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs[i]->set_active(i == idx);
    if (idx == 2)
        _settings_page->refresh_ui();
}

void MainWindow::_open_vip_page()
{
    _vip_page->_update_vip_card();
    _show_root(ROOT_VIP);
}

void MainWindow::_close_vip_page()
{
    // A plan bought on the membership page unlocks the nodes at once.
    if (_nodes_page->is_vip() != _session_is_vip())
        _update_nodes_page();
    _show_root(ROOT_MAIN);
    _settings_page->refresh_ui();
    // Closing lands on the settings tab, also when the page was opened from the home page.
    _switch_tab(2);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (_centered)
        return;
    // Show events come again whenever a hidden window returns; the flag keeps it where the user
    // has moved it.
    _centered = true;
    _center_on_screen();
    // A window that is not mapped yet (a log-in autostart), on another workspace or minimised
    // may not be painted for a long time; the tray and the repair must not wait for that.
    QTimer::singleShot(FIRST_PAINT_WAIT_MS, this, &MainWindow::_announce_first_paint);
}

void MainWindow::_center_on_screen()
{
    QScreen *screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Floor division, also for negative differences on very small screens.
    const auto floor_half = [](int value) { return value >= 0 ? value / 2 : (value - 1) / 2; };
    // The area's own corner is added because it need not be at 0,0, as on a second screen. An area
    // of 1920 x 1040 at 0,0 gives 810,240; a height of 555 gives -5, floored to -3 where plain
    // division would give -2.
    move(area.left() + floor_half(area.width() - WINDOW_WIDTH),
         area.top() + floor_half(area.height() - WINDOW_HEIGHT));
}
