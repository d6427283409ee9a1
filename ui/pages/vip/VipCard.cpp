/*
 * Shows the account name, the membership line and a top-up button on a gradient that the card
 * paints itself. It starts with placeholder texts and holds no account state: the owner pushes new
 * values through `update_info` and listens to `renew_clicked`, which merely forwards the button's
 * click.
 */
#include "ui/pages/vip/VipCard.h"

#include "ui/widgets/Assets.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/Shadow.h"
#include "ui/widgets/TextLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char VIP_ACTIVE[] = "#E8A020";
constexpr char VIP_INACTIVE[] = "#7A5C30";

QString vip_css(const char *color)
{
    return QStringLiteral("color: %1; font-size: 12px;").arg(QLatin1String(color));
}

} // namespace

VipCard::VipCard(QWidget *parent) : QFrame(parent)
{
    setFixedHeight(100);
    widgets::add_drop_shadow(this, 20, 4, 50);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(widgets::make_icon_label(QStringLiteral("icon.png"), 38,
                                            QString::fromUtf8(widgets::MASCOT_EMOJI), this));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    // A long name (a masked e-mail keeps the whole domain) ends in "…".
    _name =
        widgets::make_eliding_label(QStringLiteral("加载中..."), 13, widgets::C_DARK_BROWN, this);
    // The width cap makes a long name elide instead of pushing the button out of the row.
    _name->setMaximumWidth(160);
    texts->addWidget(_name);
    _vip = widgets::make_text_label(QStringLiteral("--"), vip_css(VIP_INACTIVE), 0, false, this);
    texts->addWidget(_vip);
    row->addLayout(texts);
    // The stretch takes the spare width, which keeps the button at the right edge.
    row->addStretch();

    _renew = new QPushButton(QStringLiteral("去充值"), this);
    _renew->setCursor(Qt::PointingHandCursor);
    _renew->setFixedHeight(30);
    _renew->setMinimumWidth(64);
    QFont font = _renew->font();
    font.setPointSize(11);
    font.setBold(true);
    _renew->setFont(font);
    // The size is repeated in the style sheet: the application's button rule would win over
    // the font otherwise.
    _renew->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1A1008; color: white; border: none; border-radius: 10px;"
        " padding: 0px 10px; font-size: 11pt; font-weight: bold; }"
        "QPushButton:hover { background: #2A2010; }"));
    connect(_renew, &QPushButton::clicked, this, &VipCard::renew_clicked);
    row->addWidget(_renew);
}

void VipCard::update_info(const QString &name, const QString &vip_text, bool is_vip)
{
    _name->setText(name);
    // `is_vip` only picks the colour and the text is shown as given, so the caller must keep the
    // two in agreement. A new style sheet replaces the old one whole, which is why colour and size
    // are given again along with the background.
    _vip->setStyleSheet(vip_css(is_vip ? VIP_ACTIVE : VIP_INACTIVE) +
                        QStringLiteral(" background: transparent;"));
    _vip->setText(vip_text);
}

void VipCard::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from left to right over the current width, so it is built anew for each
    // paint and follows a resize.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0.0, QColor(0xFF, 0xE0, 0x8A));
    gradient.setColorAt(1.0, QColor(0xFF, 0xCA, 0x50));
    QPainterPath path;
    // Nothing is painted outside the rounded corners, so the parent's background shows there.
    path.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(path, gradient);
}
