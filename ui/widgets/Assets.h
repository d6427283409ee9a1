#pragma once

#include <QPixmap>
#include <QString>
#include <optional>

class QLabel;
class QWidget;

namespace widgets {

// The folder "asset" beside the executable when the application is installed, else the build's
// own asset folder (a run from the build tree, see app_location::find). Worked out on every call.
QString _asset_root();
QString asset_path(const QString &filename);
// No image when the file is missing, a folder, or unreadable. `size` is accepted and ignored.
std::optional<QPixmap> load_pixmap(const QString &filename, int size = 0);
// A size x size label with the image stretched to fill it, or `fallback` as text.
QLabel *make_icon_label(const QString &filename, int size, const QString &fallback = QString(),
                        QWidget *parent = nullptr);

} // namespace widgets
