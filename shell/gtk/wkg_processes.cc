#include "shell/gtk/wkg_processes.hh"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace shell::wkg {
namespace {

struct process {
  pid_t parent = 0;
  char state = '?';
  std::string name;  // the kernel's short name (at most 15 characters)
};

std::map<pid_t, process> all_processes() {
  std::map<pid_t, process> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(entry.path() / "stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and parentheses.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    process p;
    p.name = stat.substr(open + 1, close - open - 1);
    p.state = stat[close + 2];
    try {
      p.parent = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    } catch (...) {
      continue;
    }
    out.emplace(static_cast<pid_t>(std::stol(id)), std::move(p));
  }
  return out;
}

bool is_engine_process(const std::string& name) {
  // WebKitWebProcess, WebKitNetworkProcess, WebKitGPUProcess (short names are cut at 15).
  return name.rfind("WebKit", 0) == 0;
}

}  // namespace

std::vector<pid_t> engine_processes() {
  const auto procs = all_processes();
  std::vector<pid_t> found, todo{getpid()};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (const auto& [pid, p] : procs) {
      if (p.parent != parent) continue;
      todo.push_back(pid);
      // A zombie has ended; it only waits to be reaped.
      if (is_engine_process(p.name) && p.state != 'Z') found.push_back(pid);
    }
  }
  return found;
}

std::vector<pid_t> wait_for_engine_processes(std::chrono::milliseconds bound) {
  const gint64 deadline = g_get_monotonic_time() + bound.count() * 1000;
  GMainContext* main = g_main_context_default();
  for (;;) {
    auto left = engine_processes();
    if (left.empty() || g_get_monotonic_time() >= deadline) return left;
    while (g_main_context_pending(main)) g_main_context_iteration(main, FALSE);
    g_usleep(10 * 1000);
  }
}

child_signals_held::child_signals_held() {
  // The mask of the calling thread is what a process it starts inherits. The signals still reach
  // this process through its other threads.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGINT);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

child_signals_held::~child_signals_held() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace shell::wkg
