/*
 * Runs a function on a new thread with a chosen stack size, blocking the caller until it ends, and
 * keeps the thread's whole name where a lookup from that thread finds it.
 */
#include "shell/platform/thread.hh"

#include <pthread.h>

#include <cstring>

namespace shell {
namespace {

// The full name: the kernel keeps only 15 bytes of it.
thread_local std::string full_name;

struct start_data {
  const std::function<void()>* fn;
  std::string name;
};

void* trampoline(void* arg) {
  auto* data = static_cast<start_data*>(arg);
  full_name = data->name;
  // A longer name would make pthread_setname_np fail and set nothing.
  std::string short_name = data->name.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
  (*data->fn)();
  return nullptr;
}

}  // namespace

result<void> run_on_thread(std::size_t stack_reserve, std::string_view name,
                           const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(errc::platform, std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_reserve);
  // Lives on the caller's stack and only points to fn; the join below keeps both valid while the
  // thread runs.
  start_data data{&fn, std::string(name)};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &data);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(errc::platform, std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

std::string current_thread_name() {
  // Empty on threads not started through run_on_thread, which fall back to the kernel's name.
  if (!full_name.empty()) return full_name;
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "main";
  return buf;
}

}  // namespace shell
