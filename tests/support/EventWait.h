#pragma once

#include <functional>

class QWidget;

// The caller's file and line as a default argument (g++ and clang).
#if defined(__GNUC__) || defined(__clang__)
#define TARVELO_CALLER_FILE __builtin_FILE()
#define TARVELO_CALLER_LINE __builtin_LINE()
#else
#define TARVELO_CALLER_FILE __FILE__
#define TARVELO_CALLER_LINE __LINE__
#endif

namespace testenv {

// How long wait_until waits at most. Far beyond any healthy wait, even in a sanitised build
// on a busy machine, and well under ctest's time-out, so that a condition that never comes
// fails its own test with a message and the program's other tests still report.
constexpr int WAIT_LIMIT_MS = 60'000;

// Runs the event loop until `done` holds. A wait that reaches WAIT_LIMIT_MS fails the running
// test at the line that waited and returns false.
bool wait_until(const std::function<bool()> &done, const char *file = TARVELO_CALLER_FILE,
                int line = TARVELO_CALLER_LINE);

// Lays out at once what a change of `widget` (a new text, a new size hint) would lay out on
// the next turns of the event loop: each layout from the widget's parent up to its window.
void lay_out_now(QWidget *widget);

} // namespace testenv
