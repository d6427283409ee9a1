/*
 * Samples this process's threads, descriptors, memory and children from the text files and folders
 * under /proc. A sample is one moment's view; settled() runs the event loop for a second before
 * taking it, so it blocks its caller that long.
 */
#include "ProcessFigures.h"

#include "tunnel/ProcessControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>

namespace {

// From "VmRSS:   5120 kB" it takes 5120. The colon is part of the match, so a longer field name
// with the same beginning does not count; a missing field gives -1.
qint64 status_field(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

QList<qint64> running_children(qint64 self)
{
    QList<qint64> found;
    // QDir sorts by name, so the same set of children comes out in the same order and two samples
    // can be compared as lists.
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat("/proc/" + entry + "/stat");
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read behind its ")".
        const QByteArray text = stat.readAll();
        // "42 (my app) S 7 ..." leaves "S", "7", ..., with the parent's pid at index 1.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == self &&
            !process_control::executable_of(pid).isEmpty())
            found.append(pid);
    }
    return found;
}

} // namespace

ProcessFigures ProcessFigures::now()
{
    ProcessFigures figures;
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        figures.threads = int(status_field(text, "Threads"));
        figures.rss_kib = status_field(text, "VmRSS");
    }
    // Sockets and pipes appear here as links with no real target, which QDir lists only with the
    // System flag. The status file is still open and counts as well, the same in each sample.
    figures.open_files = int(QDir("/proc/self/fd")
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                 .size());
    figures.children = running_children(QCoreApplication::applicationPid());
    return figures;
}

QString ProcessFigures::to_string() const
{
    return QString("threads=%1 fds=%2 rss=%3 KiB children=%4")
        .arg(threads)
        .arg(open_files)
        .arg(rss_kib)
        .arg(children.size());
}

ProcessFigures ProcessFigures::settled()
{
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents() returns early when nothing is pending; the sleep keeps this from being a
        // busy loop.
        QThread::msleep(20);
    }
    return now();
}
