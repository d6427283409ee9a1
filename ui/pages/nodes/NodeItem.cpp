/*
 * Paints one node row and turns presses on it into a signal. The constructor settles the name and
 * either an image file or a text for the flag; the quality arrives later through set_quality.
 * look_of picks one of three constant looks, and the colours, the mark and the hover flag all come
 * from it, so painting and the public getters agree. Mouse and keys meet in press(), which either
 * explains the lock or emits selected with the node. The card behind is not drawn here:
 * card_colour only tells which colour it has at the moment.
 */
#include "ui/pages/nodes/NodeItem.h"

#include "ui/dialogs/Dialogs.h"
#include "ui/pages/nodes/NodeQuality.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/widgets/Assets.h"
#include "ui/widgets/Flags.h"
#include "ui/widgets/FocusMark.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

namespace {

constexpr int ROW_HEIGHT = 66;
constexpr int PADDING = 14;
constexpr int SPACING = 12;
constexpr int FLAG_SIZE = 28;
constexpr int FLAG_WIDTH = 36;
constexpr int MARK_WIDTH = 24;
constexpr int LINE_GAP = 2;
constexpr int CARD_RADIUS = 14;
constexpr char SMART_IMAGE[] = "network.png";
constexpr char SMART_FALLBACK[] = "📍";
constexpr char FLAG_LETTER_COLOUR[] = "#E3F2FD";
constexpr char CARD_COLOUR[] = "white";
constexpr char HOVER_COLOUR[] = "#F5F5F5";

// Plain text as a label draws it: left to right, `align` within `rect`.
void draw_text(QPainter &painter, const QRect &rect, int align, const QFont &font,
               const QColor &colour, const QString &text)
{
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, align | Qt::TextForceLeftToRight, text);
}

// Starts from the application's default font, whereas the texts beside the flag start from the
// row's own font.
QFont sized_font(int point_size, bool bold)
{
    QFont font;
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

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

// The lock is tested first, so a row that is both locked and selected looks locked and shows no
// tick.
const Look &look_of(const NodeItem &row)
{
    return row.is_locked() ? LOCKED : row.is_selected() ? SELECTED : NORMAL;
}

} // namespace

// _smart is computed from the _node member, not from the parameter. Members are initialised in the
// order of their declaration, so _node has to stay declared before _smart.
NodeItem::NodeItem(const Json &node, bool is_selected, bool is_vip, QWidget *parent)
    : QWidget(parent), _node(node), _is_selected(is_selected), _is_vip(is_vip),
      _smart(widgets::is_smart_node(_node))
{
    setFixedHeight(ROW_HEIGHT);
    setCursor(Qt::PointingHandCursor);
    // Only the list's current row is a stop of Tab (NodeList); the arrow keys reach the rest.
    setFocusPolicy(Qt::NoFocus);

    const QString tag = widgets::node_tag(_node);
    _name = _smart ? QStringLiteral("智能选择") : widgets::tag_to_name(tag);
    if (_smart) {
        _flag_file = QString::fromUtf8(SMART_IMAGE);
        // The image is loaded here as a trial. On failure the file name is cleared, and that empty
        // name is what later makes _flag_image return a null pixmap and paintEvent draw the text.
        if (!widgets::load_pixmap(_flag_file)) {
            _flag_file.clear();
            _flag_text = QString::fromUtf8(SMART_FALLBACK);
        }
    } else if (widgets::is_darwin()) {
        _flag_text = widgets::tag_to_flag(tag);
    } else {
        _flag_file = widgets::tag_to_svg(tag);
        // The same trial as for the smart entry, at the size and pixel ratio in use now. If it
        // fails, up to two capital letters stand in: a tag "jp" gives "JP".
        if (_flag_file.isEmpty() ||
            !widgets::load_flag(_flag_file, flag_rect().size(), devicePixelRatioF())) {
            _flag_file.clear();
            _flag_text = tag.toUpper().left(2);
        }
    }
}

bool NodeItem::is_locked() const
{
    // Membership matters only for real nodes; the smart entry is open to everyone.
    return !_is_vip && !_smart;
}

QString NodeItem::look() const
{
    return QLatin1String(look_of(*this).name);
}

QRect NodeItem::flag_rect()
{
    // Centred in the height of the row: (66 - 28) / 2 puts the top at 19, so the place is 36 by 28
    // pixels at (14, 19).
    return QRect(PADDING, (ROW_HEIGHT - FLAG_SIZE) / 2, FLAG_WIDTH, FLAG_SIZE);
}

QPixmap NodeItem::flag_pixmap() const
{
    return _flag_image(devicePixelRatioF());
}

QString NodeItem::lock_reason()
{
    return QStringLiteral("该节点为会员专属，升级会员后即可使用全部节点。");
}

QString NodeItem::description() const
{
    const QString quality = quality_text();
    return is_locked() ? quality + QStringLiteral("。") + lock_reason() : quality;
}

QColor NodeItem::name_colour() const
{
    return QColor(QLatin1String(look_of(*this).name_colour));
}

QString NodeItem::mark() const
{
    return QString::fromUtf8(look_of(*this).mark);
}

void NodeItem::set_quality(const ProbeStatus &quality)
{
    // An unchanged result ends here, so repeated probes cause neither a repaint nor a new
    // announcement.
    if (quality == _quality)
        return;
    // Stored before the event goes out, because a screen reader may ask for the description in
    // response and must get the new one.
    _quality = quality;
    // A screen reader hears what the row paints.
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    update();
}

QString NodeItem::quality_text() const
{
    return widgets::quality_text(_quality);
}

QColor NodeItem::quality_colour() const
{
    return widgets::quality_colour(_quality);
}

QColor NodeItem::mark_colour() const
{
    return QColor(QLatin1String(look_of(*this).mark_colour));
}

bool NodeItem::has_hover() const
{
    return look_of(*this).hover;
}

QColor NodeItem::card_colour() const
{
    // The mouse counts only for looks that react to it; a locked or selected row stays white under
    // the pointer.
    return QColor(QLatin1String(has_hover() && underMouse() ? HOVER_COLOUR : CARD_COLOUR));
}

QPixmap NodeItem::_flag_image(qreal scale) const
{
    if (_flag_file.isEmpty())
        return QPixmap();
    // The pixel ratio can differ from the one tried in the constructor, for example on another
    // screen, so a failed load still has to end in a null pixmap.
    if (!_smart)
        return widgets::load_flag(_flag_file, flag_rect().size(), scale).value_or(QPixmap());
    // The smart entry's icon stretched over the flag's place, as an image label with scaled
    // contents shows it; kept once scaled.
    const QSize size = flag_rect().size() * scale;
    // The key holds the size in device pixels, such as 72x56 at scale 2, so screens with different
    // ratios do not share an image.
    const QString key = QStringLiteral("tarvelo-row-icon:%1:%2x%3")
                            .arg(_flag_file)
                            .arg(size.width())
                            .arg(size.height());
    QPixmap scaled;
    if (QPixmapCache::find(key, &scaled))
        return scaled;
    const std::optional<QPixmap> image = widgets::load_pixmap(_flag_file);
    if (!image)
        return QPixmap();
    scaled = QPixmap::fromImage(
        image->toImage().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Set before the insertion so that the cached copy carries the ratio too. Without it a 72 by
    // 56 image would be painted at twice the size of the flag's place.
    scaled.setDevicePixelRatio(scale);
    QPixmapCache::insert(key, scaled);
    return scaled;
}

void NodeItem::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    const QRect flag = flag_rect();
    const QPixmap image = _flag_image(devicePixelRatioF());
    // An image wins over text. With a flag size of 28 the three text fallbacks come out at 22, 21
    // and 11 points; the lower bounds of 10 and 8 would matter only for a smaller flag.
    if (!image.isNull()) {
        painter.drawPixmap(flag.topLeft(), image);
    } else if (_smart) {
        draw_text(painter, flag, Qt::AlignCenter, sized_font(std::max(10, FLAG_SIZE - 6), false),
                  palette().color(QPalette::WindowText), _flag_text);
    } else if (widgets::is_darwin()) {
        draw_text(painter, flag, Qt::AlignCenter, sized_font(FLAG_SIZE * 3 / 4, false),
                  palette().color(QPalette::WindowText), _flag_text);
    } else {
        draw_text(painter, flag, Qt::AlignCenter, sized_font(std::max(8, FLAG_SIZE * 2 / 5), true),
                  QColor(QLatin1String(FLAG_LETTER_COLOUR)), _flag_text);
    }

    // Two lines of equal height beside the flag, and the mark at the right.
    const QRect mark_rect(width() - PADDING - MARK_WIDTH, 0, MARK_WIDTH, ROW_HEIGHT);
    // QRect::right() is the last pixel inside, here 14 + 36 - 1 = 49, hence the added 1; with the
    // spacing the text starts at 62.
    const int text_left = flag.right() + 1 + SPACING;
    const int line_height = (ROW_HEIGHT - LINE_GAP) / 2;
    // The name gets what lies between flag and mark: in a row 300 wide the mark starts at 262,
    // which leaves 262 - 12 - 62 = 188 pixels.
    const QRect name_rect(text_left, 0, mark_rect.left() - SPACING - text_left, line_height);
    const QRect quality_rect = name_rect.translated(0, line_height + LINE_GAP);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    QFont name_font = font();
    name_font.setPointSize(13);
    name_font.setBold(true);
    draw_text(painter, name_rect, left, name_font, name_colour(), _name);
    QFont quality_font = font();
    quality_font.setPixelSize(10);
    draw_text(painter, quality_rect, left, quality_font, quality_colour(), quality_text());
    QFont mark_font = font();
    mark_font.setPointSize(16);
    mark_font.setBold(true);
    draw_text(painter, mark_rect, Qt::AlignCenter, mark_font, mark_colour(), mark());
    // Painted last, so the focus mark lies on top of the row's contents.
    if (widgets::shows_focus_mark(this))
        widgets::paint_focus_mark(painter, QRectF(rect()), CARD_RADIUS);
}

void NodeItem::press()
{
    // A locked row stops here and does not emit selected, so a receiver hears only of nodes the
    // user may use.
    if (is_locked()) {
        widgets::show_message(this, QStringLiteral("会员专属节点"), lock_reason());
        return;
    }
    // The receiver may rebuild the list and schedule this row's deletion; touch nothing after.
    Q_EMIT selected(_node);
}

void NodeItem::mousePressEvent(QMouseEvent *event)
{
    widgets::end_keyboard_mode(this);
    if (event->button() != Qt::LeftButton) {
        // The base class ignores the press, which passes other buttons on to the parent.
        QWidget::mousePressEvent(event);
        return;
    }
    press();
}

// Other keys (the arrows) go on to the list.
void NodeItem::keyPressEvent(QKeyEvent *event)
{
    if (!widgets::is_press_key(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Settled before press(), since nothing here should be touched once selected has gone out.
    event->accept();
    press();
}

void NodeItem::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // paintEvent decides on the focus mark, so gaining or losing the focus needs a repaint.
    update();
}

void NodeItem::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

// The card behind the row changes colour under the mouse; it is the list's to repaint.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
void NodeItem::enterEvent(QEnterEvent *event)
#else
void NodeItem::enterEvent(QEvent *event)
#endif
{
    QWidget::enterEvent(event);
    // Rows without a hover look keep the same colour, so they skip the repaint.
    if (has_hover())
        update();
}

void NodeItem::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (has_hover())
        update();
}
