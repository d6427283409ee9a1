#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace widgets {

// Region code (upper case) -> flag emoji, flag image file in the asset folder, Chinese name.
extern const QHash<QString, QString> TAG_TO_FLAG;
extern const QHash<QString, QString> TAG_TO_SVG;
extern const QHash<QString, QString> TAG_TO_NAME;

// The operating system's name as the interface branches on it ("Darwin" on macOS).
QString system_name();
bool is_darwin(const QString &system = system_name());

// On macOS the flag emoji (or the upper-cased code); elsewhere always empty, as flags are
// images there.
QString tag_to_flag(const QString &tag, const QString &system = system_name());
QString tag_to_svg(const QString &tag);
// A size x size label with the flag: an emoji on macOS, the image elsewhere, and the code's
// first two letters when there is no image.
QLabel *make_flag_widget(const QString &tag, int size = 28, QWidget *parent = nullptr,
                         const QString &system = system_name());
// The Chinese name, or the code as given followed by "加速专线".
QString tag_to_name(const QString &tag);

// The flag image `file` drawn at the size it is shown at, `size` in device-independent pixels,
// for a screen of `scale` device pixels each (2 on most high-DPI screens); kept once drawn.
std::optional<QPixmap> load_flag(const QString &file, const QSize &size, qreal scale);
// Shows the code's first two letters, upper-cased, in place of a missing flag image.
void show_flag_letters(QLabel *label, const QString &tag);

} // namespace widgets
