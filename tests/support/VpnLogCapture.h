#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Records the "VpnManager" logger's messages, info and debug included, for the life of the
// object; messages of every other category go on to the handler installed before. Safe to
// fill from any thread. One capture at a time.
class VpnLogCapture
{
public:
    struct Record
    {
        QtMsgType type;
        QString message;
    };

    VpnLogCapture();
    ~VpnLogCapture();
    VpnLogCapture(const VpnLogCapture &) = delete;
    VpnLogCapture &operator=(const VpnLogCapture &) = delete;

    QList<Record> records() const;
    QStringList messages() const;
    // Messages of exactly this type.
    QStringList messages(QtMsgType type) const;
    bool contains(QtMsgType type, const QString &message) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable std::mutex _mutex;
    QList<Record> _records;
    QtMessageHandler _previous = nullptr;
    bool _info_was_enabled = false;
    bool _debug_was_enabled = false;
};
