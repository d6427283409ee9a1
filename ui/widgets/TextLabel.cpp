#include "ui/widgets/TextLabel.h"

#include <QLabel>

namespace widgets {

QLabel *make_plain_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text: an automatic format would already have read it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel *make_text_label(const QString &text, const QString &css, int point_size, bool bold,
                        QWidget *parent)
{
    auto *label = make_plain_label(text, parent);
    if (point_size > 0) {
        QFont font = label->font();
        font.setPointSize(point_size);
        font.setBold(bold);
        label->setFont(font);
    }
    label->setStyleSheet(css + QStringLiteral(" background: transparent;"));
    return label;
}

} // namespace widgets
