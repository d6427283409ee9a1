#pragma once

#include <cstdio>
#include <cstdlib>

// A property that every input must keep. A broken one aborts, which libFuzzer reports as a
// finding and the corpus replay as a failed test.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
