// Expected-style results: errors are values, with an error category of the shell's own.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace shell {

enum class errc {
  invalid_argument = 1,  // bad input from a page or a caller
  not_found,             // no such command, asset or file
  not_allowed,           // refused by the permission check or a scope
  platform,              // the operating system or the web engine failed
  startup,               // the application could not be built or started
};

const std::error_category& shell_category() noexcept;
inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), shell_category()};
}

// An error: a code for the program and a message for people (and pages).
struct error {
  std::error_code code;
  std::string message;
};

inline error make_error(errc e, std::string message) {
  return {make_error_code(e), std::move(message)};
}

template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : value_(std::move(e)) {}
  E& value() & { return value_; }
  E&& value() && { return std::move(value_); }

 private:
  E value_;
};

inline unexpected<error> fail(errc e, std::string message) {
  return unexpected<error>(make_error(e, std::move(message)));
}

// A value or an error. Accessing the wrong side is a programming fault and is not checked in
// release builds beyond std::get's own check.
template <class T, class E = error>
class expected {
 public:
  // Implicit from anything a T can be made from, as std::expected.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>) expected(U&& v)
      : data_(std::in_place_index<0>, std::forward<U>(v)) {}                          // NOLINT
  expected(unexpected<E> e) : data_(std::in_place_index<1>, std::move(e).value()) {}  // NOLINT

  bool has_value() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

template <class E>
class expected<void, E> {
 public:
  expected() = default;
  expected(unexpected<E> e) : error_(std::move(e).value()), ok_(false) {}  // NOLINT

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

template <class T>
using result = expected<T, error>;

}  // namespace shell

template <>
struct std::is_error_code_enum<shell::errc> : std::true_type {};
