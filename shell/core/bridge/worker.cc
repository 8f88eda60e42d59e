#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/core/bridge/threads.hh"

namespace shell::bridge {
namespace {

// The queue and the thread that empties it. The thread holds the queue too, so that neither goes
// while the other may still reach it.
class thread_worker final : public worker, public std::enable_shared_from_this<thread_worker> {
 public:
  bool post(std::function<void()>& job) noexcept override {
    try {
      std::unique_lock lock(mutex_);
      if (!started_) {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
        started_ = true;
      }
      jobs_.push_back(std::move(job));
      ready_.notify_one();
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
        // Each job answers its call itself; one that throws leaves its answer to the answer's end.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace

std::shared_ptr<worker> process_worker() {
  static const auto* instance = new std::shared_ptr<worker>(std::make_shared<thread_worker>());
  return *instance;
}

}  // namespace shell::bridge
