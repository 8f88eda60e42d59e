// The post form of the page bridge (bridge::parse_posted, bridge::answer_line): a bridge half in
// a private script world posts the calls its page made in one turn together, a large body in
// pieces, and waits for answers still to come; each post's route takes exactly one text.
//
// It sits below the pipeline and knows nothing of it or of the core: the pipeline reads a post
// (protocol.hh), checks its sender and hands it here; post_exchange gathers pieces, keeps the
// tables of posts waiting for answers, answers waits and pieces itself through the post's route,
// and gives back the calls that the pipeline is to hand on, each with the function that takes
// its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/core/bridge/answer.hh"
#include "shell/core/bridge/call.hh"
#include "shell/core/bridge/protocol.hh"
#include "shell/core/bridge/threads.hh"

namespace shell::bridge {

// The most answer text one reply carries, so that no reply keeps the event loop busy for long: a
// longer answer goes back in pieces, one per wait of the page.
inline constexpr std::size_t answer_piece_bytes = 4u << 20;
// A post whose page sends no wait for this long, or a large body whose next piece does not come
// for this long, has gone with its frame. (A page stays frozen while it shows an alert, so this is
// minutes, not seconds.)
inline constexpr std::chrono::seconds post_gone_after{300};
// Large bodies on their way in at once; a bridge half sends one at a time.
inline constexpr std::size_t max_gatherings = 16;

// Answers every call of a post (or the call of a piece) with the one error `error`.
void fail_post(route& back, std::string_view error);

class post_answers;

// One call of a post: its body, and the function that takes its reply document on the event
// loop's thread.
struct post_call {
  call_body body;
  deliver_fn deliver;
};

// What a post leaves to the pipeline: its calls to hand on to the core, in order (none when the
// post has been answered in full already: a wait, a piece, or a post refused). Once each has been
// handed on, handed_on() lets the answers ready by then go back together with the post's reply.
class post_calls {
 public:
  std::vector<post_call> calls;
  void handed_on() const;

 private:
  friend class post_exchange;
  std::shared_ptr<post_answers> answers_;
};

class post_exchange {
 public:
  explicit post_exchange(std::shared_ptr<ui_thread> ui);
  ~post_exchange();
  post_exchange(const post_exchange&) = delete;
  post_exchange& operator=(const post_exchange&) = delete;

  // One post, read from `text` and within the size limit; its one answer text goes to `back`.
  // The pipeline has refused already the first piece of a large body from a sender that may call
  // nothing. The calls' bodies are parts of `text`, or of the gathered pieces. Event loop's
  // thread.
  post_calls take(const posted& post, const std::shared_ptr<const utf8_text>& text,
                  std::unique_ptr<route> back);

  struct tables;

 private:
  post_calls take_calls(const posted& post, const std::shared_ptr<const utf8_text>& text,
                        std::unique_ptr<route> back);
  void take_piece(const posted& post, std::unique_ptr<route> back);
  post_calls take_last(const posted& post, std::unique_ptr<route> back);

  std::shared_ptr<tables> tables_;
};

}  // namespace shell::bridge
