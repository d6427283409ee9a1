#include "ui/widgets/Assets.h"

#include "tunnel/AppLocation.h"
#include "ui/widgets/TextLabel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>

namespace widgets {

QString _asset_root()
{
    const QString found = app_location::find(QStringLiteral("asset"));
    if (!found.isEmpty())
        return found;
    // Nothing to show: images then fall back to their texts.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath("asset"));
}

QString asset_path(const QString &filename)
{
    return QDir(_asset_root()).filePath(filename);
}

std::optional<QPixmap> load_pixmap(const QString &filename, int /*size*/)
{
    const QString path = asset_path(filename);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QPixmap pixmap(path);
    // A file that exists but cannot be decoded gives a null pixmap, treated here like a missing
    // file.
    if (pixmap.isNull())
        return std::nullopt;
    return pixmap;
}

QLabel *make_icon_label(const QString &filename, int size, const QString &fallback, QWidget *parent)
{
    // The fallback text may later give way to a node's region code.
    QLabel *label = make_plain_label(QString(), parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    if (const auto pixmap = load_pixmap(filename)) {
        label->setScaledContents(true);
        label->setPixmap(*pixmap);
    } else {
        QFont font;
        font.setPointSize(std::max(10, size - 6));
        label->setFont(font);
        label->setText(fallback);
    }
    return label;
}

} // namespace widgets
