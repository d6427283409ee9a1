/*
 * Lays out the dialog shown during a browser payment. The constructor is all there is here: it
 * passes the order number and pacing to PayCheckDialog, then places that class's status line
 * between the text and the buttons.
 */
#include "ui/dialogs/PayWaitDialog.h"

#include "ui/dialogs/Dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PayWaitDialog::PayWaitDialog(const QString &trade_no, QWidget *parent, PaymentWatch::Pacing pacing)
    : PayCheckDialog(trade_no, pacing, parent)
{
    setWindowTitle(QStringLiteral("等待支付"));
    setFixedWidth(260);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);

    auto *mark = new QLabel(QStringLiteral("🔗"), this);
    // A copy of the label's own font, so that only the size changes.
    QFont font = mark->font();
    font.setPointSize(26);
    mark->setFont(font);
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark);

    auto *text =
        new QLabel(QStringLiteral("支付页面已在浏览器中打开\n完成支付后点击下方按钮"), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px;").arg(QLatin1String(widgets::DIALOG_TEXT)));
    layout->addWidget(text);
    layout->addWidget(make_status_line());

    // No button is the default, nor becomes it: Enter checks nothing, only a press does.
    auto *done = new QPushButton(QStringLiteral("已完成支付"), this);
    done->setFixedHeight(40);
    // Push buttons in a QDialog start out auto-default, so this has to be switched off on both.
    done->setAutoDefault(false);
    // Given to the base class instead of being connected to accept(), since a press must check the
    // order, not close the dialog.
    set_confirm_button(done);
    layout->addWidget(done);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setFixedHeight(36);
    cancel->setAutoDefault(false);
    // A sheet on the button itself takes precedence over the dialog's; what it leaves out, such as
    // the padding, still comes from DIALOG_CSS.
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1A2D45; color: #6B8EAE; border: none; border-radius: 8px;"
        " font-size: 12px; font-weight: normal; }"
        "QPushButton:hover { background: #2D4A6E; }"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel);
}
