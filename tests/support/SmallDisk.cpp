#include "support/SmallDisk.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

namespace testenv {

QString small_disk()
{
    return qEnvironmentVariable("TARVELO_SMALL_DISK");
}

bool fill_disk(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(512, '\0');
    while (filler.write(block) == block.size()) {
    }
    // What is left is smaller than a block; a byte at a time takes the rest.
    while (filler.write("\0", 1) == 1) {
    }
    return true;
}

} // namespace testenv
