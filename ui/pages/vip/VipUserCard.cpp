/*
 * Draws a fixed-height card with an icon on the left and two lines of text beside it. The
 * constructor builds the layout with placeholder texts, and set_texts() replaces them once the
 * account is known. The background is a rounded gradient painted in paintEvent(), beneath the
 * child labels, which is why those have transparent backgrounds.
 */
#include "ui/pages/vip/VipUserCard.h"

#include "ui/pages/vip/VipStyle.h"
#include "ui/widgets/Assets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

VipUserCard::VipUserCard(QWidget *parent) : QFrame(parent)
{
    setFixedHeight(120);
    // The gradient is painted below; no inherited background may show at the corners.
    setStyleSheet(QStringLiteral("VipUserCard { background: transparent; border: none; }"));
    vip::add_shadow(this, 20, 4, 50);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(14);
    row->addWidget(widgets::make_icon_label(QStringLiteral("icon.png"), 56,
                                            QString::fromUtf8(widgets::MASCOT_EMOJI), this));

    // The stretches above and below keep the two lines together at the card's vertical centre.
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addStretch();
    // A long name (a masked e-mail keeps the whole domain) ends in "…".
    _name = widgets::make_eliding_label(QStringLiteral("加载中..."), 15, vip::C_DARK_BROWN, this);
    _name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _membership = vip::make_pixel_label(QStringLiteral("--"), 12, vip::C_LIGHT_BROWN,
                                        Qt::AlignLeft | Qt::AlignVCenter, this);
    texts->addWidget(_name);
    texts->addWidget(_membership);
    texts->addStretch();
    row->addLayout(texts);
    row->addStretch();
}

// Stores the whole strings. The name is shortened while it is drawn, so name_label()->text() still
// returns the full name.
void VipUserCard::set_texts(const QString &name, const QString &membership)
{
    _name->setText(name);
    _membership->setText(membership);
}

void VipUserCard::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rebuilt on each paint from the current width, so the gradient runs from edge to edge after a
    // resize as well.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(vip::C_GOLD_START));
    gradient.setColorAt(1, QColor(vip::C_GOLD_END));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(path, gradient);
}
