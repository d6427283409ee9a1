/*
 * Calls a slot by its name through Qt's meta-object system, in the calling thread and before
 * returning, and ends the program through qFatal when nothing matches.
 */
#include "support/SlotCall.h"

#include <QMetaObject>
#include <QObject>

namespace testenv {

void call_slot(QObject *object, const char *slot, QGenericArgument first, QGenericArgument second)
{
    if (!QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, first, second))
        qFatal("%s has no slot %s taking that argument", object->metaObject()->className(), slot);
}

} // namespace testenv
