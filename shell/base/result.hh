// Expected-style results: errors are values, with an error category of the shell's own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace shell {

enum class errc {
  invalid_argument = 1,  // bad input from a page or a caller
  not_found,             // no such command, asset or file
  not_allowed,           // refused by the permission check or a scope
  platform,              // the operating system or the web engine failed
  startup,               // the application could not be built or started
  internal,              // the program itself failed (out of memory, no thread to be had)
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

template <class T, class E>
class expected;

namespace detail {
template <class R>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<expected<T, E>> : std::true_type {};

// Calls f with the values (none for void) and wraps what it returns in an expected.
template <class E, class F, class... V>
auto call_and_wrap(F&& f, V&&... value) {
  using U = std::invoke_result_t<F, V...>;
  static_assert(!is_expected<U>::value, "a function that answers an expected goes to and_then");
  if constexpr (std::is_void_v<U>) {
    std::invoke(std::forward<F>(f), std::forward<V>(value)...);
    return expected<void, E>();
  } else {
    return expected<U, E>(std::invoke(std::forward<F>(f), std::forward<V>(value)...));
  }
}
}  // namespace detail

// A value or an error. Accessing the wrong side is a programming fault and is not checked in
// release builds beyond std::get's own check.
template <class T, class E = error>
class expected {
 public:
  // Implicit from anything a T can be made from, as std::expected. The constraint keeps it from
  // standing in for the copy and move constructors.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !detail::is_expected<std::remove_cvref_t<U>>::value &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>) expected(U&& v)
      : data_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  // NOLINTEND(bugprone-forwarding-reference-overload)
  expected(unexpected<E> e) : data_(std::in_place_index<1>, std::move(e).value()) {}  // NOLINT
  // From an expected of another value type whose value a T can be made from.
  template <class U>
  requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>)
      expected(expected<U, E>&& other)  // NOLINT
      : data_(other ? variant(std::in_place_index<0>, std::move(other).value())
                    : variant(std::in_place_index<1>, std::move(other).error())) {}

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

  // As std::expected's: f takes the value and answers an expected (and_then) or a plain value
  // (transform); an error passes through to the result unchanged and f is not called.
  template <class F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F, T&&>;
    if (!has_value()) return R(unexpected<E>(std::move(*this).error()));
    return std::invoke(std::forward<F>(f), std::move(*this).value());
  }
  template <class F>
  auto transform(F&& f) && {
    using R = decltype(detail::call_and_wrap<E>(std::forward<F>(f), std::move(*this).value()));
    if (!has_value()) return R(unexpected<E>(std::move(*this).error()));
    return detail::call_and_wrap<E>(std::forward<F>(f), std::move(*this).value());
  }

 private:
  using variant = std::variant<T, E>;
  variant data_;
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

  template <class F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F>;
    if (!ok_) return R(unexpected<E>(std::move(error_)));
    return std::invoke(std::forward<F>(f));
  }
  template <class F>
  auto transform(F&& f) && {
    using R = decltype(detail::call_and_wrap<E>(std::forward<F>(f)));
    if (!ok_) return R(unexpected<E>(std::move(error_)));
    return detail::call_and_wrap<E>(std::forward<F>(f));
  }

 private:
  E error_{};
  bool ok_ = true;
};

template <class T>
using result = expected<T, error>;

// f applied to each item in order and the values gathered, or the first error, after which no
// further item is taken.
template <class Items, class F>
auto collect(const Items& items, F&& f) {
  using R = std::invoke_result_t<F&, const typename Items::value_type&>;
  static_assert(detail::is_expected<R>::value, "f answers a result");
  using V = std::remove_cvref_t<decltype(std::declval<R>().value())>;
  using out_t = result<std::vector<V>>;
  std::vector<V> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    R r = std::invoke(f, item);
    if (!r) return out_t(unexpected<error>(std::move(r).error()));
    out.push_back(std::move(r).value());
  }
  return out_t(std::move(out));
}

// Several results taken together: and_then and transform call f with every value, in order, or
// answer the first error among them (in argument order) without calling f. Reading arguments
// this way gives the same first error as reading them one after another.
template <class... T>
class all {
 public:
  explicit all(result<T>... results) : results_(std::move(results)...) {}

  template <class F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F, T&&...>;
    if (auto e = first_error()) return R(unexpected<error>(std::move(*e)));
    return std::apply(
        [&](auto&&... r) { return std::invoke(std::forward<F>(f), std::move(r).value()...); },
        std::move(results_));
  }
  template <class F>
  auto transform(F&& f) && {
    return std::move(*this).and_then([&](T&&... values) {
      return detail::call_and_wrap<error>(std::forward<F>(f), std::move(values)...);
    });
  }

 private:
  std::optional<error> first_error() {
    std::optional<error> first;
    auto note = [&](const auto& r) {
      if (!first && !r) first = r.error();
    };
    std::apply([&](const auto&... r) { (note(r), ...); }, results_);
    return first;
  }
  std::tuple<result<T>...> results_;
};

}  // namespace shell

template <>
struct std::is_error_code_enum<shell::errc> : std::true_type {};
