// The home page in its four states and the node list for a member and a non-member.
#include "Scenes.h"
#include "session/SessionManager.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/widgets/Palette.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The page area of the main window: its full size less the bottom navigation.
constexpr int PAGE_WIDTH = 300;
// Comes to 504.
constexpr int PAGE_HEIGHT = 560 - 56;

// The tags form five regions only when letter case is ignored: "jp" (103) belongs with JP, and
// "hk" (112) with HK. The first entry must stay a JP node, because home_in() selects it and its
// scenes are described as showing a Japanese node.
Json sample_nodes()
{
    return Json::parse(R"([
        {"id": 101, "url": "vless://sample@127.0.0.1:443", "tag": "JP"},
        {"id": 102, "url": "vless://sample@127.0.0.1:443", "tag": "HK"},
        {"id": 103, "url": "vless://sample@127.0.0.1:443", "tag": "jp"},
        {"id": 104, "url": "vless://sample@127.0.0.1:443", "tag": "US"},
        {"id": 105, "url": "vless://sample@127.0.0.1:443", "tag": "SG"},
        {"id": 106, "url": "vless://sample@127.0.0.1:443", "tag": "HK"},
        {"id": 107, "url": "vless://sample@127.0.0.1:443", "tag": "TW"},
        {"id": 108, "url": "vless://sample@127.0.0.1:443", "tag": "JP"},
        {"id": 109, "url": "vless://sample@127.0.0.1:443", "tag": "US"},
        {"id": 110, "url": "vless://sample@127.0.0.1:443", "tag": "SG"},
        {"id": 111, "url": "vless://sample@127.0.0.1:443", "tag": "TW"},
        {"id": 112, "url": "vless://sample@127.0.0.1:443", "tag": "hk"}
    ])");
}

// A top-level frame of the page area's size with the window's navy background.
QWidget *page_frame(QWidget *page)
{
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("galleryFrame"));
    // The selector names this one object, so the background does not cascade to the page's own
    // widgets as a bare QWidget rule would.
    frame->setStyleSheet(
        QStringLiteral("QWidget#galleryFrame { background: %1; }").arg(widgets::C_BACKGROUND));
    frame->setFixedSize(PAGE_WIDTH, PAGE_HEIGHT);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The frame now owns the page, so deleting the frame when its window closes frees both.
    page->setParent(frame);
    layout->addWidget(page);
    return frame;
}

// The speeds matter only in the "connected" state; the defaults are 3.4 MiB/s down and 186 KiB/s
// up.
QWidget *home_in(const char *state, double down_bps = 3.4 * 1024 * 1024,
                 double up_bps = 186.0 * 1024)
{
    auto *page = new HomePage(SessionManager::instance());
    const Json nodes = sample_nodes();
    page->set_nodes(nodes);
    page->set_selected_node(nodes.at(0));
    page->set_state(QString::fromUtf8(state));
    if (QLatin1String(state) == QLatin1String("connected")) {
        // 754 ticks are 12 * 60 + 34, one for each second. The slot is found by its name at run
        // time, so renaming it in HomePage would still compile but leave the clock unmoved. Page
        // and caller share a thread, so each call finishes before the next begins.
        for (int i = 0; i < 754; ++i) // 00 : 12 : 34 into the connection
            QMetaObject::invokeMethod(page, "_on_timer_tick");
        page->update_speed(down_bps, up_bps);
    }
    return page_frame(page);
}

QWidget *nodes_for(bool is_vip)
{
    auto *page = new NodesPage(SessionManager::instance());
    // Selects node 103, the one with the lower-case "jp" tag.
    page->update_nodes(sample_nodes(), Json(103), is_vip);
    return page_frame(page);
}

// Gives the keyboard's focus to one row, the way the arrow keys do, once the window is active
// (the focus belongs to the active window): its focus mark shows then.
class FocusRowOnActivation : public QObject
{
public:
    FocusRowOnActivation(QWidget *window, NodeListView *list, const QModelIndex &row)
        : QObject(window), _list(list), _row(row)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, window, [window] { window->activateWindow(); });
        if (event->type() == QEvent::WindowActivate) {
            window->removeEventFilter(this);
            window->setAttribute(Qt::WA_KeyboardFocusChange);
            _list->focus_row(_row);
        }
        return false;
    }

private:
    NodeListView *_list;
    QPersistentModelIndex _row;
};

// The node list after a keyboard user has moved down from the selected row with the arrows.
QWidget *nodes_by_keyboard()
{
    auto *page = new NodesPage(SessionManager::instance());
    page->update_nodes(sample_nodes(), Json(103), true);
    QWidget *frame = page_frame(page);
    const NodeListModel &model = page->list_model();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (model.kind(row) == NodeListModel::Kind::Node &&
            index.data().toString() == QStringLiteral("香港")) {
            new FocusRowOnActivation(frame, page->list_view(), index);
            break;
        }
    }
    return frame;
}

// The node list scrolled to its end, once it is laid out: the last rows and the margin below.
QWidget *nodes_at_the_end()
{
    auto *page = new NodesPage(SessionManager::instance());
    page->update_nodes(sample_nodes(), Json(103), true);
    QWidget *frame = page_frame(page);
    auto *scroller = page->findChild<QAbstractScrollArea *>();
    QTimer::singleShot(0, scroller, [scroller] {
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    });
    return frame;
}

// A list part measured: every kind of quality line is in view, the best figure further down
// (where the smart entry's figure comes from), and a round still under way for one node.
QWidget *probed_nodes_for(bool is_vip)
{
    const Json nodes = Json::parse(R"([
        {"id": 301, "url": "vless://sample@127.0.0.1:443", "tag": "JP"},
        {"id": 302, "url": "vless://sample@127.0.0.1:443", "tag": "JP"},
        {"id": 303, "url": "vless://sample@127.0.0.1:443", "tag": "JP"},
        {"id": 304, "url": "vless://sample@127.0.0.1:443", "tag": "HK"},
        {"id": 305, "url": "vless://sample@127.0.0.1:443", "tag": "HK"},
        {"id": 306, "url": "vless://sample@127.0.0.1:443", "tag": "US"},
        {"id": 307, "url": "vless://sample@127.0.0.1:443", "tag": "SG"},
        {"id": 308, "url": "vless://sample@127.0.0.1:443", "tag": "SG"}
    ])");
    auto *page = new NodesPage(SessionManager::instance());
    // Keys are the node ids as strings, while the nodes carry them as numbers. Node 303 has no
    // entry on purpose: it is the unmeasured one. 304 is still measuring, 302 and 308 are
    // unreachable, and the best figure is the 45 of node 305, below the 182 of the selected node
    // 301.
    page->set_qualities({{"301", ProbeStatus::reachable(182)},
                         {"302", ProbeStatus::unreachable()},
                         {"304", {ProbeStatus::Kind::Measuring, 0}},
                         {"305", ProbeStatus::reachable(45)},
                         {"306", ProbeStatus::reachable(620)},
                         {"307", ProbeStatus::reachable(1350)},
                         {"308", ProbeStatus::unreachable()}});
    page->update_nodes(nodes, Json(301), is_vip);
    return page_frame(page);
}

const Scene homeDisconnected("home-disconnected", "home page, disconnected, Japanese node",
                             [] { return home_in("disconnected"); });
const Scene homeConnecting("home-connecting", "home page, connecting (pulsing), Japanese node",
                           [] { return home_in("connecting"); });
const Scene homeConnected("home-connected", "home page, connected with speeds, Japanese node",
                          [] { return home_in("connected"); });
const Scene homeUnequal("home-unequal-speeds",
                        "home page, connected, the widest download speed and no upload",
                        [] { return home_in("connected", 1048575.0, 0.0); });
const Scene homeError("home-error", "home page, connection failed, Japanese node",
                      [] { return home_in("error"); });
const Scene nodesMember("nodes-member", "node list, 12 nodes in 5 regions, member",
                        [] { return nodes_for(true); });
const Scene nodesKeyboard(
    "nodes-keyboard", "node list, member, the keyboard's focus on the first Hong Kong row",
    [] { return nodes_by_keyboard(); },
    [](QWidget *built) {
        const auto *list = qobject_cast<NodeListView *>(QApplication::focusWidget());
        return list && built->isAncestorOf(list) &&
               list->currentIndex().data().toString() == QStringLiteral("香港");
    });
const Scene nodesEnd(
    "nodes-end", "node list, member, scrolled to the end", [] { return nodes_at_the_end(); },
    [](QWidget *built) {
        const QScrollBar *bar = built->findChild<QAbstractScrollArea *>()->verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    });
const Scene nodesGuest("nodes-guest", "node list, 12 nodes in 5 regions, non-member (locked)",
                       [] { return nodes_for(false); });
const Scene nodesProbedMember("nodes-probed-member",
                              "node list, member: measured, timed-out, measuring and unmeasured "
                              "nodes",
                              [] { return probed_nodes_for(true); });
const Scene nodesProbedGuest("nodes-probed-guest",
                             "node list, non-member: measured, timed-out, measuring and "
                             "unmeasured nodes",
                             [] { return probed_nodes_for(false); });

} // namespace
