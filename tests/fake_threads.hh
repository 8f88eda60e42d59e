// Stand-ins for the event loop's thread and the bridge's worker, driven by the test: jobs posted
// to either wait until the test runs them, and timers until the test lets time pass.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/core/bridge/threads.hh"

namespace testing_support {

// Jobs that wait, in order, until the test runs them.
class job_queue {
 public:
  void push(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // Runs the jobs, those they add included, as the real thread would (a job that throws is left
  // at that); returns how many ran.
  std::size_t run() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return ran;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      ++ran;
      try {
        job();
      } catch (...) {
        // Left at that.
      }
    }
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

class fake_ui_thread final : public shell::bridge::ui_thread {
 public:
  bool current() const override { return std::this_thread::get_id() == id_; }
  void post(std::function<void()> job) override { jobs_.push(std::move(job)); }
  void after(std::chrono::seconds delay, std::function<void()> job) override {
    timers_.emplace(now_ + delay, std::move(job));
  }

  // Runs the posted jobs, those they post included; returns how many ran.
  std::size_t drain() { return jobs_.run(); }
  // Lets `span` pass: the timers due by then run, in order.
  void pass(std::chrono::seconds span) {
    now_ += span;
    while (!timers_.empty() && timers_.begin()->first <= now_) {
      auto job = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      job();
    }
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
  job_queue jobs_;
  std::chrono::seconds now_{0};
  std::multimap<std::chrono::seconds, std::function<void()>> timers_;
};

// A worker whose jobs run when the test says; or, with `startable` false, one whose thread
// cannot be started, so that it takes no job.
class fake_worker final : public shell::bridge::worker {
 public:
  bool startable = true;

  bool post(std::function<void()>& job) noexcept override {
    if (!startable) return false;
    jobs_.push(std::move(job));
    return true;
  }
  // Runs the waiting jobs; returns how many ran.
  std::size_t run() { return jobs_.run(); }
  std::size_t waiting() { return jobs_.size(); }

 private:
  job_queue jobs_;
};

}  // namespace testing_support
