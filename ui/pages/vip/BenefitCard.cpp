#include "ui/pages/vip/BenefitCard.h"

#include "ui/pages/vip/VipStyle.h"
#include "ui/widgets/Assets.h"

#include <QLabel>
#include <QVBoxLayout>

BenefitCard::BenefitCard(const QString &image, const QString &title, const QString &description,
                         QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("benefitCard"));
    setStyleSheet(QStringLiteral("QFrame#benefitCard { background: %1; border-radius: 12px; }")
                      .arg(QLatin1String(vip::C_CREAM)));

    auto *layout = new QVBoxLayout(this);
    // Narrow side margins: the text is centred in a card wider than it, and with wider margins
    // Qt 5's wider CJK advances made the row of three ask for more than the page has.
    layout->setContentsMargins(4, 10, 4, 10);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignCenter);
    // The file name itself stands in for a missing image.
    layout->addWidget(widgets::make_icon_label(image, 32, image, this), 0, Qt::AlignCenter);
    layout->addWidget(
        vip::make_point_label(title, 12, true, vip::C_DARK_BROWN, Qt::AlignCenter, this));
    layout->addWidget(
        vip::make_pixel_label(description, 10, vip::C_LIGHT_BROWN, Qt::AlignCenter, this));

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}
