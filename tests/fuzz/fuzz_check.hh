// A failed property ends the run the way a sanitizer finding does: a message and abort(), which
// libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, what)                                                            \
  do {                                                                                    \
    if (!(cond)) ::fuzz::check_failed(__FILE__, __LINE__, #cond, std::string_view(what)); \
  } while (false)

namespace fuzz {

[[noreturn]] inline void check_failed(const char* file, int line, const char* cond,
                                      std::string_view what) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n  %.*s\n", file, line, cond,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace fuzz
