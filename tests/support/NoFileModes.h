#pragma once

#include <functional>

namespace testenv {

// Runs `work` on a thread of its own on which every change of a file's mode (chmod, fchmod,
// fchmodat) fails with EPERM, as it does on a vfat or exFAT file system. Returns false, without
// running `work`, when the system cannot deny them (no seccomp).
bool run_where_file_modes_cannot_change(const std::function<void()> &work);

} // namespace testenv
