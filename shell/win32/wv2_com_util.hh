// Small COM helpers of the back end: an owning interface pointer, strings that the engine
// allocates, and handler objects (completion and event handlers) made from a callable.
#pragma once

#include <windows.h>
// windows.h first
#include <objbase.h>

#include <atomic>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/win32/wv2_com.hh"

namespace shell::wv2 {

// An owning interface pointer: Release on destruction, AddRef on copy.
template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(std::nullptr_t) {}
  // Takes over a reference that the caller owns.
  static com_ptr adopt(T* p) {
    com_ptr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static com_ptr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  com_ptr(const com_ptr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  com_ptr& operator=(com_ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~com_ptr() {
    if (p_) p_->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** put() {
    *this = nullptr;
    return &p_;
  }

  // The same object as interface U, or null when it does not have U (E_NOINTERFACE).
  template <class U>
  com_ptr<U> query() const {
    com_ptr<U> out;
    if (p_) p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string that the engine allocated (CoTaskMemAlloc), read as UTF-16 and freed here.
class co_string {
 public:
  co_string() = default;
  co_string(const co_string&) = delete;
  co_string& operator=(const co_string&) = delete;
  ~co_string() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  std::wstring str() const { return p_ ? std::wstring(p_) : std::wstring(); }
  std::wstring_view view() const { return p_ ? std::wstring_view(p_) : std::wstring_view(); }

 private:
  LPWSTR p_ = nullptr;
};

// A copy of `text` in memory from CoTaskMemAlloc, as the engine expects of strings that an
// object of this program hands out; nullptr when out of memory.
inline LPWSTR co_copy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::char_traits<wchar_t>::copy(out, text.c_str(), text.size() + 1);
  return out;
}

// IUnknown with a real reference count for objects of this program that implement one interface
// I: QueryInterface answers I and IUnknown. Created with a count of 1 (see make_com).
template <class I>
class com_object : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, I::iid) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~com_object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <class T, class... A>
com_ptr<T> make_com(A&&... args) {
  return com_ptr<T>::adopt(new T(std::forward<A>(args)...));
}

namespace detail {
template <class M>
struct invoke_traits;
template <class C, class... A>
struct invoke_traits<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  template <class I, class F>
  class handler final : public com_object<I> {
   public:
    explicit handler(F fn) : fn_(std::move(fn)) {}
    // The engine calls this from its message loop: nothing may escape into it.
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
      try {
        fn_(args...);
        return S_OK;
      } catch (...) {
        return E_FAIL;
      }
    }

   private:
    F fn_;
  };
};
}  // namespace detail

// A handler object of interface I (a completion or event handler, whose slot 3 is Invoke) that
// calls `fn` with Invoke's arguments.
template <class I, class F>
com_ptr<I> make_handler(F fn) {
  using traits = detail::invoke_traits<decltype(&I::Invoke)>;
  using handler = typename traits::template handler<I, F>;
  return com_ptr<I>::adopt(new handler(std::move(fn)));
}

// A handler registered with an event source: removed again when this goes (or on reset), so that
// the source holds the handler no longer than its owner does.
template <class S>
class event_registration {
 public:
  using remover = HRESULT (STDMETHODCALLTYPE S::*)(com::EventRegistrationToken);

  event_registration() = default;
  event_registration(com_ptr<S> source, com::EventRegistrationToken token, remover remove)
      : source_(std::move(source)), token_(token), remove_(remove) {}
  event_registration(event_registration&& o) noexcept
      : source_(std::move(o.source_)),
        token_(o.token_),
        remove_(std::exchange(o.remove_, nullptr)) {}
  event_registration& operator=(event_registration&& o) noexcept {
    if (this != &o) {
      reset();
      source_ = std::move(o.source_);
      token_ = o.token_;
      remove_ = std::exchange(o.remove_, nullptr);
    }
    return *this;
  }
  event_registration(const event_registration&) = delete;
  event_registration& operator=(const event_registration&) = delete;
  ~event_registration() { reset(); }

  explicit operator bool() const { return source_ && remove_; }
  void reset() {
    if (source_ && remove_) (source_.get()->*remove_)(token_);
    source_ = nullptr;
    remove_ = nullptr;
  }

 private:
  com_ptr<S> source_;
  com::EventRegistrationToken token_{};
  remover remove_ = nullptr;
};

}  // namespace shell::wv2
