#pragma once

// The one way a fuzz target reports a broken property: a line naming it, then
// an abort, which libFuzzer records with the input that caused it.

#include <cstdio>
#include <cstdlib>

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}
