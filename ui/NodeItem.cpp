/*
 * Builds one row of the node list from a node's JSON and turns a click on it into a signal. The
 * constructor creates the flag, name, quality line and mark, then `_apply_state` styles the row,
 * name and mark once from the membership and selection flags. These flags do not change
 * afterwards, so a new selection needs a new row. On a left click a locked row shows a message,
 * and an unlocked one emits `selected` with its node.
 */
#include "ui/NodeItem.h"

#include "ui/Assets.h"
#include "ui/Dialogs.h"
#include "ui/Flags.h"
#include "ui/NodeRecord.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr int ROW_HEIGHT = 66;
constexpr int FLAG_SIZE = 28;
constexpr int FLAG_WIDTH = 36;

// How a row looks in one state: whether it reacts to hover, the colours of name and mark, and the
// mark's character in UTF-8.
struct Look
{
    const char *name;
    bool hover;
    const char *name_colour;
    const char *mark_colour;
    const char *mark;
};

constexpr Look LOCKED{"locked", false, "#AAAAAA", "#DDDDDD", "●"};
constexpr Look SELECTED{"selected", false, "#1A1A1A", "#1A1A1A", "✅"};
constexpr Look NORMAL{"normal", true, "#1A1A1A", "#DDDDDD", "○"};

QString colour_css(const char *colour)
{
    return QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour));
}

QLabel *bold_label(const QString &text, int point_size, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(point_size);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

NodeItem::NodeItem(const Json &node, bool is_selected, bool is_vip, QWidget *parent)
    : QFrame(parent), _node(node), _is_selected(is_selected), _is_vip(is_vip)
{
    setFixedHeight(ROW_HEIGHT);
    setCursor(Qt::PointingHandCursor);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(12);

    // The smart entry takes a fixed icon and name instead of deriving them from its tag; a real
    // node without a string tag passes an empty one to both helpers.
    const bool smart = widgets::is_smart_node(_node);
    const QString tag = widgets::node_tag(_node);
    _flag_label = smart ? widgets::make_icon_label(QStringLiteral("network.png"), FLAG_SIZE,
                                                   QStringLiteral("📍"), this)
                        : widgets::make_flag_widget(tag, FLAG_SIZE, this);
    _flag_label->setFixedWidth(FLAG_WIDTH);
    layout->addWidget(_flag_label);

    auto *text_column = new QVBoxLayout;
    text_column->setSpacing(2);
    _name_label =
        bold_label(smart ? QStringLiteral("智能选择") : widgets::tag_to_name(tag), 13, this);
    text_column->addWidget(_name_label);
    auto *quality = new QLabel(QStringLiteral("线路质量：★★★★★"), this);
    quality->setStyleSheet(
        QStringLiteral("color: #FFB300; font-size: 10px; background: transparent;"));
    text_column->addWidget(quality);
    layout->addLayout(text_column);
    layout->addStretch();

    _check = bold_label(QStringLiteral("●"), 16, this);
    _check->setFixedWidth(24);
    _check->setAlignment(Qt::AlignCenter);
    layout->addWidget(_check);

    // Comes last, as it writes to `_name_label` and `_check`, which must exist by now.
    _apply_state();
}

bool NodeItem::is_locked() const
{
    return !_is_vip && !widgets::is_smart_node(_node);
}

QString NodeItem::look() const
{
    return _look;
}

void NodeItem::_apply_state()
{
    // Locked is tested first: a real node that is selected while `_is_vip` is false gets the grey
    // LOCKED look without hover, not the tick.
    const Look &look = is_locked() ? LOCKED : _is_selected ? SELECTED : NORMAL;
    _look = QLatin1String(look.name);
    QString css = QStringLiteral("NodeItem { background: white; border-radius: 14px; }");
    if (look.hover)
        css += QStringLiteral(" NodeItem:hover { background: #F5F5F5; }");
    setStyleSheet(css);
    _name_label->setStyleSheet(colour_css(look.name_colour));
    _check->setStyleSheet(colour_css(look.mark_colour));
    _check->setText(QString::fromUtf8(look.mark));
}

void NodeItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    if (is_locked()) {
        widgets::show_message(this, QStringLiteral("会员专属节点"),
                              QStringLiteral("该节点为会员专属，升级会员后即可使用全部节点。"));
        // Leaves without emitting `selected`, so the list keeps its current selection.
        return;
    }
    // The receiver may rebuild the list and schedule this row's deletion; touch nothing after.
    Q_EMIT selected(_node);
}
