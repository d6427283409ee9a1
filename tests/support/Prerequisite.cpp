/*
 * Holds one process-wide flag for skipped tests and combines it with the test result into an exit
 * status.
 */
#include "support/Prerequisite.h"

#include <atomic>

namespace prerequisite {
namespace {

std::atomic<bool> &skipped()
{
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

bool required()
{
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return ci == "true" || ci == "1";
}

void note_skipped()
{
    skipped() = true;
}

bool any_skipped()
{
    return skipped();
}

int exit_code(int qexec_result, bool skipped, int skip_code)
{
    if (qexec_result == 0)
        return skipped ? skip_code : 0;
    // With a skip_code of 4, four failures return 5, while 4 itself means skipped.
    return qexec_result == skip_code ? qexec_result + 1 : qexec_result;
}

} // namespace prerequisite
