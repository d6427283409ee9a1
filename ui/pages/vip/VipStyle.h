#pragma once

#include "ui/widgets/Palette.h"

#include <QString>
#include <Qt>

class QLabel;
class QWidget;

// The warm cream-and-gold look of the membership page and its cards.
namespace vip {

using widgets::C_CREAM;
using widgets::C_DARK_BROWN;
using widgets::C_WARM_BG_END;
using widgets::C_WARM_BG_START;

inline constexpr char C_LIGHT_BROWN[] = "#7A5C30";
inline constexpr char C_GOLD_START[] = "#FFE08A";
inline constexpr char C_GOLD_END[] = "#FFCA50";
inline constexpr char C_BTN_DARK[] = "#1A1008";

// A transparent label whose font is `points` points in size (bold if asked) and whose text
// has `color`.
QLabel *make_point_label(const QString &text, int points, bool bold, const char *color,
                         Qt::Alignment alignment, QWidget *parent);
// A transparent label whose size is fixed by its style sheet, in pixels.
QLabel *make_pixel_label(const QString &text, int pixels, const char *color,
                         Qt::Alignment alignment, QWidget *parent);

// A soft black drop shadow under `widget`.
void add_shadow(QWidget *widget, int blur_radius, int offset_y, int alpha);

} // namespace vip
