/*
 * Builds a fixed-size dialog with one coloured button for each payment method. _add_method ties a
 * button to the value it stands for, and a click takes that value through _select into `pay_type`
 * before the dialog is accepted. The caller reads the field after the dialog has closed.
 */
#include "ui/dialogs/PayMethodDialog.h"

#include "ui/dialogs/Dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString BUTTON_CSS = QStringLiteral(
    "QPushButton { border: none; border-radius: 10px; font-size: 13px; font-weight: bold; }");

} // namespace

PayMethodDialog::PayMethodDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择支付方式"));
    // Margins of 20 + 20, two gaps of 12 and two buttons of 44 take 152 of the 170 pixels and
    // leave 18 for the heading, so a third method needs a taller window.
    setFixedSize(260, 170);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS + BUTTON_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *heading = new QLabel(QStringLiteral("选择支付方式"), this);
    QFont font = heading->font();
    font.setPointSize(13);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(widgets::DIALOG_TEXT)));
    layout->addWidget(heading);

    layout->addWidget(
        _add_method(QStringLiteral("💚  微信支付"), "#07C160", QStringLiteral("wxpay")));
    layout->addWidget(
        _add_method(QStringLiteral("💙  支付宝"), "#1677FF", QStringLiteral("alipay")));
}

QPushButton *PayMethodDialog::_add_method(const QString &text, const char *background,
                                          const QString &value)
{
    auto *button = new QPushButton(text, this);
    button->setFixedHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    // A widget's own sheet wins over the dialog's, so this background also holds while the button
    // is hovered or pressed.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; }").arg(background));
    // `value` is captured as a copy because the parameter is a reference that is gone by the time
    // of the click.
    connect(button, &QPushButton::clicked, this, [this, value] { _select(value); });
    return button;
}

void PayMethodDialog::_select(const QString &pay_type)
{
    // Stored before accept(), whose signals run their slots at once and may read it. `this->` is
    // needed because the parameter hides the field.
    this->pay_type = pay_type;
    accept();
}
