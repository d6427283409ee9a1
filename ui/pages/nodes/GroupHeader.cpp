#include "ui/pages/nodes/GroupHeader.h"

#include "api/ShownText.h"
#include "ui/widgets/Palette.h"

GroupHeader::GroupHeader(const QString &code, QWidget *parent) : QLabel(parent)
{
    // The code comes from the service: shown as it came, never as markup.
    setTextFormat(Qt::PlainText);
    setText(heading_text(code));
    setFixedHeight(36);
    setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: bold; "
                                 "background: transparent; padding-left: 4px;")
                      .arg(QLatin1String(widgets::C_TEXT_SEC)));
}

QString GroupHeader::heading_text(const QString &code, const QString &system)
{
    QString text = QStringLiteral("  ");
    if (widgets::is_darwin(system))
        text += widgets::tag_to_flag(code, system) + QStringLiteral("  ");
    text += widgets::TAG_TO_NAME.value(code.toUpper(), api::shown_text(code)) +
            QStringLiteral("加速专线");
    return text;
}
