#include "ui/pages/MenuRow.h"

#include "ui/widgets/Palette.h"
#include "ui/widgets/TextLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

MenuRow::MenuRow(const QString &icon, const QString &title, const QString &subtitle,
                 QWidget *parent)
    : PressableFrame(Qt::LeftButton, parent)
{
    setFixedHeight(52);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("MenuRow { background: transparent; border: none; }"
                                 "MenuRow:hover { background: rgba(0,0,0,0.04); }"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(12);

    auto *disc = new QLabel(icon, this);
    disc->setObjectName(QStringLiteral("menuIcon"));
    disc->setFixedSize(36, 36);
    disc->setAlignment(Qt::AlignCenter);
    disc->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 18px; color: white; font-size: 16px;")
            .arg(QLatin1String(widgets::C_PURPLE)));
    layout->addWidget(disc);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel *heading =
        widgets::make_text_label(title, QStringLiteral("color: #1A1A1A;"), 13, true, this);
    heading->setObjectName(QStringLiteral("menuTitle"));
    texts->addWidget(heading);
    QLabel *sub = nullptr;
    if (!subtitle.isEmpty()) {
        sub = widgets::make_text_label(subtitle, QStringLiteral("color: #888888; font-size: 11px;"),
                                       0, false, this);
        sub->setObjectName(QStringLiteral("menuSubtitle"));
        texts->addWidget(sub);
    }
    layout->addLayout(texts);
    layout->addStretch();

    QLabel *chevron = widgets::make_text_label(QStringLiteral("›"),
                                               QStringLiteral("color: #CCCCCC;"), 18, true, this);
    chevron->setObjectName(QStringLiteral("menuChevron"));
    layout->addWidget(chevron);
    _subtitle = sub;
    set_label(heading, sub);
    set_focus_radius(10);
    connect(this, &PressableFrame::activated, this, &MenuRow::clicked);
}

void MenuRow::set_subtitle(const QString &subtitle)
{
    if (_subtitle)
        _subtitle->setText(subtitle);
}

QString MenuRow::subtitle() const
{
    return _subtitle ? _subtitle->text() : QString();
}
