#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

// The accessible interfaces of the application's own widgets, so that a screen reader finds
// in each what it paints. Qt asks the factory for every class of a widget, the most derived
// first; it answers for ours and leaves the rest to Qt.
namespace access {

// Registers the factory with Qt; before the first widget is shown, as Qt keeps the interface
// it made first for each widget. A second call changes nothing.
void install();

QAccessibleInterface *make_interface(const QString &class_name, QObject *object);

} // namespace access
