// The post form of the page bridge (bridge::parse_posted, bridge::answer_line): a bridge half in
// a private script world posts the calls its page made in one turn together, a large body in
// pieces, and waits for answers still to come; each post's route takes exactly one text.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/bridge/answer.hh"
#include "shell/core/bridge/protocol.hh"

namespace shell::bridge {

class pipeline;

// The most answer text one reply carries, so that no reply keeps the event loop busy for long: a
// longer answer goes back in pieces, one per wait of the page.
inline constexpr std::size_t answer_piece_bytes = 4u << 20;
// A post whose page sends no wait for this long, or a large body whose next piece does not come
// for this long, has gone with its frame. (A page stays frozen while it shows an alert, so this is
// minutes, not seconds.)
inline constexpr std::chrono::seconds post_gone_after{300};
// Large bodies on their way in at once; a bridge half sends one at a time.
inline constexpr std::size_t max_gatherings = 16;

class post_exchange {
 public:
  explicit post_exchange(pipeline& calls);
  ~post_exchange();
  post_exchange(const post_exchange&) = delete;
  post_exchange& operator=(const post_exchange&) = delete;

  // One post of window `window`; its one answer text goes to `back`. Event loop's thread.
  void take(std::string_view window, std::string text, std::unique_ptr<route> back);

  struct tables;

 private:
  void take_calls(std::string_view window, const posted& post, std::string&& text,
                  std::unique_ptr<route> back);
  void take_piece(std::string_view window, const posted& post, std::unique_ptr<route> back);
  void take_last(std::string_view window, const posted& post, std::unique_ptr<route> back);

  pipeline& calls_;
  std::shared_ptr<tables> tables_;
};

}  // namespace shell::bridge
