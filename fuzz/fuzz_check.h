#pragma once
// A property check that ends the fuzz run as a crash, so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define PORTWERK_FUZZ_CHECK(condition)                                                                       \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
