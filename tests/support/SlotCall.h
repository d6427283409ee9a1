#pragma once

#include <QGenericArgument>

class QObject;

namespace testenv {

// Runs a slot of `object` at once, private ones too, as a signal connected to it would: tests
// drive handlers and timer ticks this way instead of making them public. A name or argument
// that matches no slot ends the test program.
void call_slot(QObject *object, const char *slot, QGenericArgument first = QGenericArgument(),
               QGenericArgument second = QGenericArgument());

} // namespace testenv
