#pragma once

#include <QList>

#include <functional>

class QAccessibleInterface;
class QWidget;

// The accessible tree as a screen reader walks it.
namespace testenv {

// Has Qt present the application's painted controls with their own interfaces, as the
// application does at start-up. (Declared here for the tests that see POSIX access().)
void install_access();

// Calls `visit` for `iface` and every interface below it.
void walk(QAccessibleInterface *iface, const std::function<void(QAccessibleInterface *)> &visit);

// Whether a reader can press the element.
bool can_press(QAccessibleInterface *iface);

// The widgets under `root` that hold something a user acts on: a shown, enabled widget whose
// element a reader can press or type into, or that has such entries (a list's rows), once each
// in the order of the tree.
QList<QWidget *> control_widgets(QWidget *root);

} // namespace testenv
