#include "ui/widgets/FitLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr qreal SIZE_STEP = 0.25;
const QChar ELLIPSIS(0x2026);

QFont with_point_size(QFont font, qreal points)
{
    font.setPointSizeF(points);
    return font;
}

} // namespace

FitLabel::FitLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // Its texts include names and tags from the service: never markup. Set before the text.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void FitLabel::set_min_point_size(qreal points)
{
    _min_point_size = points;
    updateGeometry();
    update();
}

// Merges both groups and rewrites the partner list of each member, so sharing is mutual and
// transitive. If A shares with B and B then shares with C, the group is B, A, C and each ends up
// with the other two. `other` must be a live label, since its partners are read; partners already
// deleted are dropped.
void FitLabel::share_size_with(FitLabel *other)
{
    QList<FitLabel *> group;
    const auto add = [&group](FitLabel *label) {
        if (label && !group.contains(label))
            group.append(label);
    };
    for (FitLabel *member : {this, other}) {
        add(member);
        for (const QPointer<FitLabel> &partner : std::as_const(member->_partners))
            add(partner.data());
    }
    for (FitLabel *member : std::as_const(group)) {
        member->_partners.clear();
        for (FitLabel *partner : std::as_const(group)) {
            if (partner != member)
                member->_partners.append(partner);
        }
        member->update();
    }
}

// Returns the full size when the text fits, when the label has no width yet, or when the floor
// allows no shrinking.
qreal FitLabel::_own_fit_size() const
{
    const qreal full = font().pointSizeF();
    const int room = contentsRect().width();
    const int needed = fontMetrics().horizontalAdvance(text());
    // A size in pixels (from a style sheet) is left as it is.
    if (full <= 0 || needed <= room || room <= 0 || _min_point_size >= full)
        return full;
    // Glyph widths scale with the point size; step down until the hinted width fits too.
    qreal size = std::min(full, std::floor(full * room / needed / SIZE_STEP) * SIZE_STEP);
    for (; size > _min_point_size; size -= SIZE_STEP) {
        if (QFontMetrics(with_point_size(font(), size)).horizontalAdvance(text()) <= room)
            return size;
    }
    return _min_point_size;
}

QFont FitLabel::fitted_font() const
{
    const qreal full = font().pointSizeF();
    if (full <= 0)
        return font();
    qreal size = _own_fit_size();
    // Asks partners for their own fit, not their fitted_font(), which would ask back here and
    // recurse without end.
    for (const QPointer<FitLabel> &partner : _partners) {
        if (partner)
            size = std::min(size, partner->_own_fit_size());
    }
    return size == full ? font() : with_point_size(font(), size);
}

QString FitLabel::shown_text() const
{
    return QFontMetrics(fitted_font())
        .elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
}

QSize FitLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    QFont floor = font();
    // A font sized in pixels reports -1 here and so keeps its size.
    if (floor.pointSizeF() > _min_point_size)
        floor.setPointSizeF(_min_point_size);
    const QMargins margins = contentsMargins();
    hint.setWidth(QFontMetrics(floor).horizontalAdvance(ELLIPSIS) + margins.left() +
                  margins.right() + 2 * margin());
    return hint;
}

void FitLabel::paintEvent(QPaintEvent *event)
{
    const QFont font = fitted_font();
    const QString shown =
        QFontMetrics(font).elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
    // A partner drawn at another size repaints: its own text may not have changed.
    _drawn_point_size = font.pointSizeF();
    for (const QPointer<FitLabel> &partner : std::as_const(_partners)) {
        if (partner && partner->_drawn_point_size != _drawn_point_size)
            partner->update();
    }
    // Nothing was shrunk or shortened, so QLabel can draw as usual.
    if (font == this->font() && shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The smaller font goes on the painter, not the label: setFont() here would change the full
    // size that the next fit starts from.
    painter.setFont(font);
    style()->drawItemText(&painter, contentsRect(), alignment(), palette(), isEnabled(), shown,
                          foregroundRole());
}

namespace widgets {

FitLabel *make_eliding_label(const QString &text, int points, const char *colour, QWidget *parent)
{
    auto *label = new FitLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(true);
    label->setFont(font);
    // With the floor equal to the full size, _own_fit_size() returns at once and a long text goes
    // straight to "…".
    label->set_min_point_size(points);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
    return label;
}

} // namespace widgets
