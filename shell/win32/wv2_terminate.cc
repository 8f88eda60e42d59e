// What happens on std::terminate (an exception that nothing caught, or one that left a noexcept
// function). The C++ runtime's own handler names the exception's type, and for that links a
// symbol demangler of some 45 KB into every statically linked executable. This definition, part
// of the executable itself, is found before the runtime's: it writes the exception's own text as
// a fatal-error report instead, and ends the process as the runtime's handler does.
#include <cstdlib>
#include <exception>
#include <string>

#include "shell/core/fatal.hh"

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::string text = "terminate called";
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    text += " after an exception that nothing caught: ";
    text += e.what();
  } catch (...) {
    text += " after an exception that nothing caught";
  }
  shell::report_fatal(text);
  std::abort();
}

}  // namespace __gnu_cxx
