#include "shell/core/bridge/worker.hh"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace shell {
namespace {

// Lives as long as the process, so that a job posted late in its life never finds it gone.
class worker {
 public:
  static worker& get() {
    static auto* instance = new worker;
    return *instance;
  }

  void post(std::function<void()> job) {
    std::call_once(started_, [this] { std::thread([this] { run(); }).detach(); });
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      try {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      } catch (...) {
        // The job answers its call itself; one that throws leaves the answer to its reply's end.
      }
    }
  }

  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

void run_on_worker(std::function<void()> job) {
  worker::get().post(std::move(job));
}

}  // namespace shell
