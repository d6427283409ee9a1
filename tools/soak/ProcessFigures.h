#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// What this process holds right now, read from /proc.
struct ProcessFigures
{
    int threads = 0;
    int open_files = 0;
    qint64 rss_kib = 0;
    QList<qint64> children; // running child processes (zombies not counted)

    static ProcessFigures now();
    // After a second of letting deleteLater() and queued exits run, so that stopped cores are
    // reaped.
    static ProcessFigures settled();
    QString to_string() const;
};
