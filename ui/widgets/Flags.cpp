#include "ui/widgets/Flags.h"

#include "api/ShownText.h"
#include "ui/widgets/Assets.h"
#include "ui/widgets/TextLabel.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmapCache>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/utsname.h>
#endif

namespace widgets {

const QHash<QString, QString> TAG_TO_FLAG = {
    {"JP", "🇯🇵"}, {"HK", "🇭🇰"}, {"SG", "🇸🇬"}, {"US", "🇺🇸"}, {"KR", "🇰🇷"}, {"UK", "🇬🇧"},
    {"GB", "🇬🇧"}, {"TW", "🇹🇼"}, {"DE", "🇩🇪"}, {"FR", "🇫🇷"}, {"AU", "🇦🇺"}, {"CA", "🇨🇦"},
    {"ID", "🇮🇩"}, {"IN", "🇮🇳"}, {"SE", "🇸🇪"}, {"VN", "🇻🇳"},
};

// UK and GB share one file. A code without an entry, such as TW, is shown as letters where flags
// are images.
const QHash<QString, QString> TAG_TO_SVG = {
    {"JP", "JP.svg"}, {"HK", "HK.svg"}, {"SG", "SG.svg"}, {"US", "US.svg"}, {"KR", "KR.svg"},
    {"UK", "GB.svg"}, {"GB", "GB.svg"}, {"DE", "DE.svg"}, {"FR", "FR.svg"}, {"AU", "AU.svg"},
    {"CA", "CA.svg"}, {"ID", "ID.svg"}, {"IN", "IN.svg"}, {"SE", "SE.svg"}, {"VN", "VN.svg"},
};

const QHash<QString, QString> TAG_TO_NAME = {
    {"JP", "日本"}, {"HK", "香港"}, {"SG", "新加坡"},   {"US", "美国"},
    {"KR", "韩国"}, {"UK", "英国"}, {"GB", "英国"},     {"TW", "台湾"},
    {"DE", "德国"}, {"FR", "法国"}, {"AU", "澳大利亚"}, {"CA", "加拿大"},
    {"ID", "印尼"}, {"IN", "印度"}, {"SE", "瑞典"},     {"VN", "越南"},
};

QString system_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#else
    // The kernel does not change while the process runs; ask once.
    static const QString name = [] {
        utsname info{};
        // If the call fails the name is empty, which is_darwin() treats as not macOS.
        return uname(&info) == 0 ? QString::fromUtf8(info.sysname) : QString();
    }();
    return name;
#endif
}

bool is_darwin(const QString &system)
{
    return system == QLatin1String("Darwin");
}

QString tag_to_flag(const QString &tag, const QString &system)
{
    if (!is_darwin(system))
        return QString();
    const QString code = tag.toUpper();
    return TAG_TO_FLAG.value(code, api::shown_text(code));
}

QString tag_to_svg(const QString &tag)
{
    // Empty for an unknown code, which make_flag_widget() reads as having no image.
    return TAG_TO_SVG.value(tag.toUpper());
}

QString tag_to_name(const QString &tag)
{
    const auto it = TAG_TO_NAME.constFind(tag.toUpper());
    return it != TAG_TO_NAME.constEnd() ? *it : api::shown_text(tag) + QStringLiteral("加速专线");
}

std::optional<QPixmap> load_flag(const QString &file, const QSize &size, qreal scale)
{
    // Device pixels, rounded: 28x28 at a scale of 1.5 is 42x42.
    const QSize pixels = size * scale;
    const QString key =
        QStringLiteral("tarvelo-flag:%1:%2x%3").arg(file).arg(pixels.width()).arg(pixels.height());
    QPixmap pixmap;
    // The cache may drop entries at any time; the flag is then simply drawn again. Failures are
    // not cached, so a missing file is looked for on each call.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // An SVG draws straight at the size asked for: no large picture is made and scaled down.
    const QString path = asset_path(file);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QImageReader reader(path);
    // Must be set before read(), as it decides the size at which the SVG is rasterised.
    reader.setScaledSize(pixels);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Makes the picture count as `size` again in layout units: 42 pixels at 1.5 are 28.
    image.setDevicePixelRatio(scale);
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void show_flag_letters(QLabel *label, const QString &tag)
{
    // A code shorter than two letters is shown whole, and an empty one leaves the label blank.
    label->setText(tag.toUpper().left(2));
}

QLabel *make_flag_widget(const QString &tag, int size, QWidget *parent, const QString &system)
{
    // A code without a flag is shown as it came.
    QLabel *label = make_plain_label(QString(), parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: transparent;"));

    if (is_darwin(system)) {
        QFont font;
        font.setPointSize(size * 3 / 4);
        label->setFont(font);
        label->setText(tag_to_flag(tag, system));
        return label;
    }

    const QString file = tag_to_svg(tag);
    if (!file.isEmpty()) {
        if (const auto pixmap = load_flag(file, label->size(), label->devicePixelRatioF())) {
            label->setScaledContents(true);
            label->setPixmap(*pixmap);
            return label;
        }
    }
    QFont font;
    font.setPointSize(std::max(8, size * 2 / 5));
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("background: transparent; color: #E3F2FD;"));
    show_flag_letters(label, tag);
    return label;
}

} // namespace widgets
