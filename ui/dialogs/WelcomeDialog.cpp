/*
 * Builds the welcome dialog from centred text lines, with the bind hint added only when `is_bind`
 * is false, and one button that accepts. The window height is worked out last, from the finished
 * layout, because it depends on which lines are present and how they wrap.
 */
#include "ui/dialogs/WelcomeDialog.h"

#include "ui/dialogs/Dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Size goes in through the font and colour through the style sheet, to which a transparent
// background is added; `style` must therefore be empty or end with a semicolon.
QLabel *make_line(const QString &text, int point_size, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(point_size);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

} // namespace

WelcomeDialog::WelcomeDialog(bool is_bind, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("欢迎使用塔维洛"));
    setFixedWidth(260);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto *icon = make_line(QStringLiteral("🎁"), 32, QString(), this);
    icon->setWordWrap(false);
    layout->addWidget(icon);

    auto *title =
        make_line(QStringLiteral("感谢选择塔维洛！"), 13, QStringLiteral("color: #E3F2FD;"), this);
    title->setWordWrap(false);
    // Starts from the label's current font so that the 13 points set by make_line are kept.
    QFont title_font = title->font();
    title_font.setBold(true);
    title->setFont(title_font);
    layout->addWidget(title);

    layout->addWidget(make_line(QStringLiteral("🎉 已为您赠送 30 分钟免费会员"), 11,
                                QStringLiteral("font-weight: bold; color: #FFB300;"), this));
    if (!is_bind)
        layout->addWidget(make_line(QStringLiteral("绑定邮箱后可随时找回账号，避免会员权益丢失。"),
                                    10, QStringLiteral("color: #6B8EAE;"), this));

    auto *ok = new QPushButton(QStringLiteral("我知道了"), this);
    ok->setFixedHeight(40);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok);

    // The wrapped lines need their full height: a small screen at a large scale would otherwise
    // make the window shorter than its text.
    ensurePolished();
    // Must come after every line has been added. heightForWidth gives -1 unless something in the
    // layout wraps; the membership line always does, even without the hint.
    setFixedHeight(heightForWidth(width()));
}
