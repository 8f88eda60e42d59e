#include "shell/core/bridge/answer.hh"

#include <utility>

#include "shell/core/bridge/protocol.hh"

namespace shell::bridge {

call_answer::call_answer(std::shared_ptr<ui_thread> ui, std::shared_ptr<worker> work,
                         deliver_fn deliver)
    : ui_(std::move(ui)), work_(std::move(work)), deliver_(std::move(deliver)) {}

call_answer& call_answer::operator=(call_answer&& other) noexcept {
  if (this != &other) {
    drop();
    ui_ = std::move(other.ui_);
    work_ = std::move(other.work_);
    deliver_ = std::move(other.deliver_);
  }
  return *this;
}

call_answer::~call_answer() {
  drop();
}

void call_answer::drop() noexcept {
  if (!deliver_) return;
  try {
    send(std::string(unanswered_reply));
  } catch (...) {
    // The text could not be copied (out of memory): the answer is lost with it.
  }
}

void call_answer::send(std::string reply) noexcept {
  deliver_fn deliver = std::exchange(deliver_, nullptr);
  if (!deliver) return;
  try {
    if (ui_->current()) return deliver(std::move(reply));
    ui_->post([deliver = std::move(deliver), reply = std::move(reply)]() mutable {
      deliver(std::move(reply));
    });
  } catch (...) {
    // Out of memory on the way back: the answer is lost with the text it could not carry.
  }
}

void call_answer::write(bool ok, json value) noexcept {
  if (!deliver_) return;
  try {
    if (larger_than(value, large_message_bytes)) {
      // Written on the worker; where there is none, here.
      auto held = std::make_shared<call_answer>(std::move(*this));
      std::function<void()> job = [held, ok, value = std::move(value)] {
        held->send(reply(ok, value));
      };
      if (held->work_->post(job)) return;
      return job();
    }
    send(reply(ok, value));
  } catch (const std::exception& e) {
    send(error_reply(std::string("internal error: ") + e.what()));
  }
}

reply_sink call_answer::sink() && {
  auto held = std::make_shared<call_answer>(std::move(*this));
  return [held](bool ok, json value) { held->write(ok, std::move(value)); };
}

}  // namespace shell::bridge
