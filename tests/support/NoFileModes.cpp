#include "support/NoFileModes.h"

#include <cerrno>
#include <cstddef>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace testenv {
namespace {

// Not yet in every system's headers.
constexpr unsigned int FCHMODAT2 = 452;

// A seccomp filter of the calling thread only: the rest of the test process is not touched,
// and the filter ends with the thread.
bool deny_mode_changes()
{
    std::vector<unsigned int> calls = {SYS_fchmod, SYS_fchmodat, FCHMODAT2};
#if defined(SYS_chmod)
    calls.push_back(SYS_chmod);
#endif
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const unsigned int call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace

bool run_where_file_modes_cannot_change(const std::function<void()> &work)
{
    bool denied = false;
    std::thread worker([&] {
        denied = deny_mode_changes();
        if (denied)
            work();
    });
    worker.join();
    return denied;
}

} // namespace testenv
