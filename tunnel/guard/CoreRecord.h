#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <optional>

// The running xray core as a small file in the per-user folder, so that a later run can find
// and stop a core that an application which died left behind.
struct CoreRecord
{
    static constexpr char FILE_NAME[] = "xray_core.json";

    qint64 pid = 0;
    QString executable; // as process_control::executable_of() reported it

    // "xray_core.json" beside the Xray data folder.
    static QString default_path();

    // Written atomically and owner-only; false when it cannot be written.
    bool save(const QString &path) const;
    // Nothing when the file is missing or damaged.
    static std::optional<CoreRecord> load(const QString &path);
    // Whether the core that the record at `path` names right now (ours, whichever instance
    // wrote it) still runs its program and serves the local ports: it listens on one of them at
    // least, and no other program on either.
    static bool core_serves_local_ports(const QString &path);
};

// The record's file as the VPN manager keeps it: its threads change it one at a time, so that
// an old child's exit can never remove a newer child's record between reading and removing it.
class CoreRecordFile
{
public:
    explicit CoreRecordFile(const QString &path) : _path(path) {}

    const QString &path() const { return _path; }
    bool save(const CoreRecord &record);
    // Removes the file when it records this process id (or is damaged).
    void remove_if(qint64 pid);

private:
    const QString _path;
    std::mutex _mutex;
};
