// RAII handles for the GLib objects the GTK back end holds: object references, signal
// connections, main-loop sources and GLib-allocated strings.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace shell::wkg {

struct gfree_deleter {
  void operator()(gchar* p) const { g_free(p); }
};
using gstring = std::unique_ptr<gchar, gfree_deleter>;

// One strong reference to a GObject.
template <class T>
class ref {
 public:
  ref() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static ref adopt(T* p) {
    ref r;
    r.p_ = p;
    return r;
  }
  ref(ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ref& operator=(ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ref(const ref&) = delete;
  ref& operator=(const ref&) = delete;
  ~ref() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A signal handler connected to an instance; disconnected when the handle goes, if the instance
// is still alive then (a weak pointer tells).
class signal_connection {
 public:
  signal_connection() = default;
  signal_connection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(instance), id_(g_signal_connect(instance, signal, callback, data)) {
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  signal_connection(signal_connection&& o) noexcept { *this = std::move(o); }
  signal_connection& operator=(signal_connection&& o) noexcept {
    if (this != &o) {
      disconnect();
      if (o.instance_) g_object_remove_weak_pointer(G_OBJECT(o.instance_), &o.instance_);
      instance_ = std::exchange(o.instance_, nullptr);
      id_ = std::exchange(o.id_, 0);
      if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    return *this;
  }
  signal_connection(const signal_connection&) = delete;
  signal_connection& operator=(const signal_connection&) = delete;
  ~signal_connection() { disconnect(); }

  void disconnect() {
    if (!instance_) return;
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    if (id_ && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// A source attached to the default main context, removed when the handle goes.
class source {
 public:
  source() = default;
  explicit source(guint id) : id_(id) {}
  source(source&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  source& operator=(source&& o) noexcept {
    if (this != &o) {
      remove();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  source(const source&) = delete;
  source& operator=(const source&) = delete;
  ~source() { remove(); }

  void remove() {
    if (id_) g_source_remove(std::exchange(id_, 0));
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

}  // namespace shell::wkg
