#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QtTest>

// Some tests need what only some machines have: a private network namespace (`unshare -rn`),
// Debian's v2ray, a system tray. Where one is missing, the test is skipped and its program
// ends with the skip code that support/Prerequisite.cmake gives ctest, so ctest lists it as
// skipped rather than passed. Under CI (CI=true) a missing prerequisite fails the test
// instead: a CI run must not pass without having run it.
namespace prerequisite {

// Whether this run must have every prerequisite (the environment says CI=true).
bool required();
// Remembers that a test of this program was skipped for a missing prerequisite.
void note_skipped();
// Whether one was.
bool any_skipped();
// The program's exit status from QTest::qExec's: `skip_code` when nothing failed but a test
// was skipped for a missing prerequisite. A failure count that happens to equal `skip_code`
// is raised by one, so that it still reads as a failure.
int exit_code(int qexec_result, bool skipped, int skip_code);

} // namespace prerequisite

// Use inside a test function: skips it (fails it under CI) unless `available` holds.
#define TARVELO_REQUIRE(available, what)                                                           \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (prerequisite::required())                                                          \
                QFAIL("missing under CI: " what);                                                  \
            prerequisite::note_skipped();                                                          \
            QSKIP("needs " what);                                                                  \
        }                                                                                          \
    } while (false)

// QTEST_MAIN and QTEST_GUILESS_MAIN for programs that use TARVELO_REQUIRE; their CMake file
// calls tarvelo_test_has_prerequisites, which defines TARVELO_SKIP_EXIT_CODE.
#define TARVELO_TEST_MAIN_WITH(Application, TestObject)                                            \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        Application app(argc, argv);                                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        const int result = QTest::qExec(&tc, argc, argv);                                          \
        return prerequisite::exit_code(result, prerequisite::any_skipped(),                        \
                                       TARVELO_SKIP_EXIT_CODE);                                    \
    }
#define TARVELO_TEST_MAIN(TestObject) TARVELO_TEST_MAIN_WITH(QApplication, TestObject)
#define TARVELO_TEST_GUILESS_MAIN(TestObject) TARVELO_TEST_MAIN_WITH(QCoreApplication, TestObject)
