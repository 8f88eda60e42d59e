/*
 * Gives the shell's error codes their category, which turns each errc number into a short text.
 */
#include "shell/base/result.hh"

namespace shell {
namespace {

class category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "shell"; }
  std::string message(int ev) const override {
    switch (static_cast<errc>(ev)) {
      case errc::invalid_argument:
        return "invalid argument";
      case errc::not_found:
        return "not found";
      case errc::not_allowed:
        return "not allowed";
      case errc::platform:
        return "platform failure";
      case errc::startup:
        return "start-up failure";
      case errc::internal:
        return "internal failure";
    }
    // Reached for numbers outside errc, such as 0, since the enumeration starts at 1.
    return "unknown error";
  }
};

}  // namespace

const std::error_category& shell_category() noexcept {
  // Categories compare by address, so all codes must share this one instance.
  static const category instance;
  return instance;
}

}  // namespace shell
