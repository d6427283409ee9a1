#include "ui/dialogs/RoutingModeDialog.h"

#include "ui/dialogs/Dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace {

const QString BUTTON_CSS = QStringLiteral(
    "QPushButton { border: 1px solid #2A3F55; border-radius: 10px; background: #15263A;"
    " color: #E3F2FD; font-size: 12px; text-align: left; padding: 6px 12px; }"
    "QPushButton[current=\"true\"] { border: 1.5px solid #4FC3F7; background: #1B3550; }"
    "QPushButton:hover { background: #1E3A56; }");

} // namespace

RoutingModeDialog::RoutingModeDialog(RoutingMode current, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("代理模式"));
    setFixedSize(260, 200);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS + BUTTON_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("代理模式"), this);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPointSize(13);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(widgets::DIALOG_TEXT)));
    layout->addWidget(heading);

    layout->addWidget(_add_mode(RoutingMode::BypassMainland, QStringLiteral("绕过大陆"),
                                QStringLiteral("国内网站直连，其余经节点"),
                                current == RoutingMode::BypassMainland));
    layout->addWidget(_add_mode(RoutingMode::Global, QStringLiteral("全局"),
                                QStringLiteral("全部流量经节点"), current == RoutingMode::Global));
}

QPushButton *RoutingModeDialog::_add_mode(RoutingMode mode, const QString &name,
                                          const QString &what, bool current)
{
    auto *button = new QPushButton(
        name + (current ? QStringLiteral("  ✓") : QString()) + QLatin1Char('\n') + what, this);
    button->setObjectName(QStringLiteral("mode-") + routing_mode_key(mode));
    button->setAccessibleName(name);
    button->setAccessibleDescription(current ? what + QStringLiteral("（当前）") : what);
    button->setProperty("current", QVariant(current));
    button->setFixedHeight(56);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, mode] {
        chosen = mode;
        accept();
    });
    return button;
}
