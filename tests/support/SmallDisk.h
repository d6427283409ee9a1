#pragma once

#include <QString>

// The small disk of a test that runs on one (support/SmallDisk.cmake): a tmpfs of a few hundred
// KiB in the test's own mount namespace, which the test may fill without touching the machine's
// disks.
namespace testenv {

// Where it is mounted; empty when the test runs without one.
QString small_disk();
// Writes zeros into `path` until the disk it is on refuses another byte; false when the file
// cannot be made at all.
bool fill_disk(const QString &path);

} // namespace testenv
