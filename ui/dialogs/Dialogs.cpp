/*
 * Builds the small modal pop-ups, a notice and a yes/no question, and the style sheet they share.
 * The make functions return a heap-allocated dialog that is not yet shown; the show functions hand
 * it to exec_and_delete, which runs and frees it. Code that calls a make function directly has to
 * do the showing itself.
 */
#include "ui/dialogs/Dialogs.h"

#include "ui/widgets/TextLabel.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace widgets {

// Filled in during dynamic initialisation, so a static initialiser in another source file must not
// read it.
const QString DIALOG_CSS = QStringLiteral(R"(
QDialog, QMessageBox { background: %1; }
QLabel { color: %2; background: transparent; }
QLineEdit {
    background: #142035; color: %2; border: 1px solid #2D4A6E; border-radius: 8px;
    padding: 0px 10px; font-size: 13px;
}
QLineEdit:focus { border: 1.5px solid #4FC3F7; }
QPushButton {
    background: #2D2250; color: white; border: none; border-radius: 10px;
    padding: 8px 20px; font-size: 13px; font-weight: bold;
}
QPushButton:hover { background: #4A3B80; }
QPushButton:pressed { background: #1E1638; }
QPushButton:disabled { background: #2D4A6E; color: #6B8EAE; }
QScrollArea { background: #142035; border: none; }
QScrollBar:vertical { background: #142035; width: 5px; border-radius: 3px; }
QScrollBar::handle:vertical { background: #4FC3F7; border-radius: 3px; }
)")
                               .arg(QLatin1String(DIALOG_BG), QLatin1String(DIALOG_TEXT));

int exec_and_delete(QDialog *dialog)
{
    // If the dialog dies inside exec(), the guard turns null and deleting it does nothing;
    // deleting `dialog` itself would free it twice.
    const QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    delete guard.data();
    return result;
}

void show_message(QWidget *parent, const QString &title, const QString &message)
{
    exec_and_delete(make_message(parent, title, message));
}

QDialog *make_message(QWidget *parent, const QString &title, const QString &message)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setWindowTitle(title);
    dialog->setFixedWidth(240);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setStyleSheet(DIALOG_CSS);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(14);

    // Messages may carry the service's words.
    QLabel *label = make_plain_label(message, dialog);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("color: #E3F2FD; font-size: 13px; background: transparent;"));
    // The dialog's 240 less the left and right margins of 20 leaves 200: change these numbers
    // together.
    label->setMaximumWidth(200);
    layout->addWidget(label);

    auto *ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setFixedHeight(38);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok);
    return dialog;
}

bool show_confirm(QWidget *parent, const QString &title, const QString &message)
{
    // QMessageBox returns the value of the button pressed, not Accepted or Rejected, hence the
    // comparison with Yes.
    return exec_and_delete(make_confirm(parent, title, message)) == QMessageBox::Yes;
}

QMessageBox *make_confirm(QWidget *parent, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setIcon(QMessageBox::NoIcon);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    // Escape and the window's close button count as No, so dismissing the question does not
    // confirm it.
    box->setEscapeButton(QMessageBox::No);
    // button() finds these two only after setStandardButtons() has created them.
    box->button(QMessageBox::Yes)->setText(QStringLiteral("确认"));
    box->button(QMessageBox::No)->setText(QStringLiteral("取消"));
    box->setWindowModality(Qt::WindowModal);
    box->setMaximumWidth(260);
    box->setStyleSheet(DIALOG_CSS);
    return box;
}

} // namespace widgets
