#pragma once

#include <QString>

class QDialog;
class QMessageBox;
class QWidget;

namespace widgets {

inline constexpr char DIALOG_BG[] = "#0D1B2A";
inline constexpr char DIALOG_TEXT[] = "#E3F2FD";

// The shared dark style of every pop-up; dialogs built elsewhere set it (plus their own rules).
extern const QString DIALOG_CSS;

// A window-modal notice with one "确定" button, owned by (and centred on) the top-level window
// of `parent`. Returns when it is closed. Its message, like the question's below, is plain
// text, never markup.
void show_message(QWidget *parent, const QString &title, const QString &message);
// The notice show_message runs, not yet shown.
QDialog *make_message(QWidget *parent, const QString &title, const QString &message);

// A window-modal yes/no question owned by `parent`; true only when "确认" was chosen.
bool show_confirm(QWidget *parent, const QString &title, const QString &message);
// The question show_confirm runs, not yet shown.
QMessageBox *make_confirm(QWidget *parent, const QString &title, const QString &message);

// Runs a heap-allocated dialog modally and deletes it, unless its owner was destroyed (and the
// dialog with it) during the nested event loop. Returns the dialog's result code.
int exec_and_delete(QDialog *dialog);

} // namespace widgets
