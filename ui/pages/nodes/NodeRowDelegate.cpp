#include "ui/pages/nodes/NodeRowDelegate.h"

#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeQuality.h"
#include "ui/pages/nodes/NodeRowLook.h"
#include "ui/widgets/Assets.h"
#include "ui/widgets/FocusMark.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/ShadowedCard.h"

#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int PADDING = 14;
constexpr int SPACING = 12;
constexpr int FLAG_SIZE = 28;
constexpr int FLAG_WIDTH = 36;
constexpr int MARK_WIDTH = 24;
constexpr int LINE_GAP = 2;
constexpr int CARD_RADIUS = 14;
// A heading's text starts this far in from the cards' left edge.
constexpr int HEADING_INDENT = 8;
constexpr int HEADING_PIXEL_SIZE = 12;
constexpr char SMART_IMAGE[] = "network.png";
constexpr char SMART_FALLBACK[] = "📍";
constexpr char FLAG_LETTER_COLOUR[] = "#E3F2FD";
constexpr char CARD_COLOUR[] = "white";
constexpr char HOVER_COLOUR[] = "#F5F5F5";

// The rows' cards; the smart entry's shadow is a shade darker.
constexpr widgets::ShadowedCard SMART_CARD(8, 2, 20, 14);
constexpr widgets::ShadowedCard NODE_CARD(8, 2, 18, 14);

// Plain text as a label draws it: left to right, `align` within `rect`.
void draw_text(QPainter &painter, const QRect &rect, int align, const QFont &font,
               const QColor &colour, const QString &text)
{
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, align | Qt::TextForceLeftToRight, text);
}

QFont sized_font(int point_size, bool bold)
{
    QFont font;
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

bool is_smart(const QModelIndex &index)
{
    return index.data(NodeListModel::SmartRole).toBool();
}

const NodeRowLook &look_of(const QModelIndex &index)
{
    return NodeRowLook::of(index.data(NodeListModel::LockedRole).toBool(),
                           index.data(NodeListModel::SelectedRole).toBool());
}

// The screen's pixels per point where the entry is shown: the widget's, not the painter's, so
// that a picture of the list drawn elsewhere still has its images drawn for the screen.
qreal scale_of(const QStyleOptionViewItem &option, const QPainter *painter)
{
    return option.widget ? option.widget->devicePixelRatioF()
                         : painter->device()->devicePixelRatioF();
}

// The smart entry's icon stretched over the flag's place, as an image label with scaled
// contents shows it; kept once scaled. Nothing without the icon file.
QPixmap smart_icon(const QSize &size, qreal scale)
{
    const QSize pixels = size * scale;
    const QString file = QString::fromUtf8(SMART_IMAGE);
    const QString key = QStringLiteral("tarvelo-row-icon:%1:%2x%3")
                            .arg(file)
                            .arg(pixels.width())
                            .arg(pixels.height());
    QPixmap scaled;
    if (QPixmapCache::find(key, &scaled))
        return scaled;
    const std::optional<QPixmap> image = widgets::load_pixmap(file);
    if (!image)
        return QPixmap();
    scaled = QPixmap::fromImage(
        image->toImage().scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(scale);
    QPixmapCache::insert(key, scaled);
    return scaled;
}

} // namespace

NodeRowDelegate::NodeRowDelegate(QObject *parent) : QAbstractItemDelegate(parent) {}

QSize NodeRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool heading =
        index.data(NodeListModel::KindRole).toInt() == int(NodeListModel::Kind::Heading);
    return QSize(option.rect.width(), heading ? HEADING_HEIGHT : ROW_HEIGHT);
}

int NodeRowDelegate::shadow_reach()
{
    return std::max(SMART_CARD.margin(), NODE_CARD.margin());
}

const widgets::ShadowedCard &NodeRowDelegate::card_of(bool smart_entry)
{
    return smart_entry ? SMART_CARD : NODE_CARD;
}

QRect NodeRowDelegate::flag_rect()
{
    return QRect(PADDING, (ROW_HEIGHT - FLAG_SIZE) / 2, FLAG_WIDTH, FLAG_SIZE);
}

void NodeRowDelegate::paint_card(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const int kind = index.data(NodeListModel::KindRole).toInt();
    if (kind == int(NodeListModel::Kind::Heading))
        return;
    const bool lit = look_of(index).hover && (option.state & QStyle::State_MouseOver);
    card_of(kind == int(NodeListModel::Kind::Smart))
        .paint(painter, option.rect, QColor(QLatin1String(lit ? HOVER_COLOUR : CARD_COLOUR)));
}

void NodeRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    painter->save();
    // Each entry draws inside its own place, as a widget of its own would.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->translate(option.rect.topLeft());
    if (index.data(NodeListModel::KindRole).toInt() == int(NodeListModel::Kind::Heading))
        _paint_heading(painter, option, index);
    else
        _paint_row(painter, option, index);
    painter->restore();
}

void NodeRowDelegate::_paint_heading(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QFont font = option.font;
    font.setPixelSize(HEADING_PIXEL_SIZE);
    font.setBold(true);
    const QRect text_rect(HEADING_INDENT, 0, option.rect.width() - HEADING_INDENT,
                          option.rect.height());
    draw_text(*painter, text_rect, Qt::AlignLeft | Qt::AlignVCenter, font,
              QColor(QLatin1String(widgets::C_TEXT_SEC)), index.data(Qt::DisplayRole).toString());
}

void NodeRowDelegate::_paint_row(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    _paint_flag(painter, option, index);

    // Two lines of equal height beside the flag, and the mark at the right.
    const int width = option.rect.width();
    const QRect flag = flag_rect();
    const QRect mark_rect(width - PADDING - MARK_WIDTH, 0, MARK_WIDTH, ROW_HEIGHT);
    const int text_left = flag.right() + 1 + SPACING;
    const int line_height = (ROW_HEIGHT - LINE_GAP) / 2;
    const QRect name_rect(text_left, 0, mark_rect.left() - SPACING - text_left, line_height);
    const QRect quality_rect = name_rect.translated(0, line_height + LINE_GAP);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const NodeRowLook &look = look_of(index);
    const ProbeStatus quality = index.data(NodeListModel::QualityRole).value<ProbeStatus>();

    QFont name_font = option.font;
    name_font.setPointSize(13);
    name_font.setBold(true);
    draw_text(*painter, name_rect, left, name_font, look.name_color(),
              index.data(Qt::DisplayRole).toString());
    QFont quality_font = option.font;
    quality_font.setPixelSize(10);
    draw_text(*painter, quality_rect, left, quality_font, widgets::quality_colour(quality),
              widgets::quality_text(quality));
    QFont mark_font = option.font;
    mark_font.setPointSize(16);
    mark_font.setBold(true);
    draw_text(*painter, mark_rect, Qt::AlignCenter, mark_font, look.mark_color(), look.mark_text());
    const bool keyboard_focus = (option.state & QStyle::State_HasFocus) &&
                                (option.state & QStyle::State_KeyboardFocusChange);
    if (keyboard_focus)
        widgets::paint_focus_mark(*painter, QRectF(0, 0, width, option.rect.height()), CARD_RADIUS);
}

void NodeRowDelegate::_paint_flag(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const QRect flag = flag_rect();
    const qreal scale = scale_of(option, painter);
    const QString tag = index.data(NodeListModel::TagRole).toString();
    const QColor text_colour = option.palette.color(QPalette::WindowText);
    if (is_smart(index)) {
        const QPixmap icon = smart_icon(flag.size(), scale);
        if (!icon.isNull())
            painter->drawPixmap(flag.topLeft(), icon);
        else
            draw_text(*painter, flag, Qt::AlignCenter,
                      sized_font(std::max(10, FLAG_SIZE - 6), false), text_colour,
                      QString::fromUtf8(SMART_FALLBACK));
        return;
    }
    if (widgets::is_darwin()) {
        draw_text(*painter, flag, Qt::AlignCenter, sized_font(FLAG_SIZE * 3 / 4, false),
                  text_colour, widgets::tag_to_flag(tag));
        return;
    }
    const QString file = widgets::tag_to_svg(tag);
    const std::optional<QPixmap> image =
        file.isEmpty() ? std::nullopt : widgets::load_flag(file, flag.size(), scale);
    if (image) {
        painter->drawPixmap(flag.topLeft(), *image);
        return;
    }
    draw_text(*painter, flag, Qt::AlignCenter, sized_font(std::max(8, FLAG_SIZE * 2 / 5), true),
              QColor(QLatin1String(FLAG_LETTER_COLOUR)), tag.toUpper().left(2));
}
