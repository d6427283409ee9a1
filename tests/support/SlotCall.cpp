#include "support/SlotCall.h"

#include <QMetaObject>
#include <QObject>

namespace testenv {

void call_slot(QObject *object, const char *slot, QGenericArgument argument)
{
    if (!QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, argument))
        qFatal("%s has no slot %s taking that argument", object->metaObject()->className(), slot);
}

} // namespace testenv
