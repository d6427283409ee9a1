/*
 * Stacks an icon and two centred texts in a column and paints the warm gradient behind them. The
 * constructor creates the labels once, while paintEvent runs for each repaint. The text labels
 * have transparent backgrounds, so what paintEvent drew shows through them.
 */
#include "ui/window/LoadingPage.h"

#include "ui/widgets/Assets.h"
#include "ui/widgets/Palette.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel *make_text(const QString &text, int points, bool bold, const char *color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // The colour is inserted as style sheet text, so a palette constant and a literal such as
    // #7A5C30 both work.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

} // namespace

LoadingPage::LoadingPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    auto *icon = widgets::make_icon_label(QStringLiteral("icon.png"), 80,
                                          QString::fromUtf8(widgets::MASCOT_EMOJI), this);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(make_text(QStringLiteral("塔维洛"), 20, true, widgets::C_DARK_BROWN, this));
    layout->addWidget(make_text(QStringLiteral("正在连接，请稍候..."), 12, false, "#7A5C30", this));
}

void LoadingPage::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient is made anew for each paint because its end depends on the current height.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(widgets::C_WARM_BG_START));
    gradient.setColorAt(1, QColor(widgets::C_WARM_BG_END));
    painter.fillRect(rect(), gradient);
}
