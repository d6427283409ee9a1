#pragma once

#include "tunnel/guard/CoreRecord.h"

#include <QString>
#include <QtGlobal>

class GuardLink;

// The node probe's running core, recorded apart from the tunnel's so that neither is taken for
// the other: in a file of its own for the start-up repair (see CrashRecovery) and in the
// guard's probe slot. Its SOCKS inbounds lead into the account's nodes without authentication,
// so a core that outlived the application must not live on. Safe to call from any thread.
class ProbeCoreRecord
{
public:
    static constexpr char FILE_NAME[] = "xray_probe_core.json";

    // "xray_probe_core.json" beside the tunnel core's record.
    static QString default_path();

    ProbeCoreRecord(const QString &path, GuardLink &guard);

    // The core started from `program` runs as `pid`: recorded until forget().
    void record(qint64 pid, const QString &program);
    // That core has exited.
    void forget(qint64 pid);

    const QString &path() const { return _file.path(); }

private:
    CoreRecordFile _file;
    GuardLink &_guard;
};
