// The opener facility's commands from the built-in page of the window "main": the scope test of
// open_url and the path handling of reveal_item_in_dir, over a small folder tree. The stand-in
// system (page_calls.cc) checks every URL and item that reaches it.
//
// Input: a mode byte, then the arguments: open_url's "url" and perhaps "with", or up to eight
// paths for reveal_item_in_dir (often names in a small folder tree), or a raw JSON argument
// value for one of the three commands.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.hh"
#include "tests/fuzz/page_calls.hh"

namespace {

namespace fs = std::filesystem;
using shell::json;

// TREE/a/one.txt, TREE/a/b/two.txt, TREE/c.txt, TREE/link -> a. Returns TREE + "/".
const std::string& tree() {
  static const std::string root = [] {
    char pattern[] = "/tmp/movra-fuzz-opener-XXXXXX";
    const char* made = mkdtemp(pattern);
    FUZZ_CHECK(made != nullptr, "cannot make the folder tree");
    const fs::path at(made);
    fs::create_directories(at / "a" / "b");
    for (const char* file : {"a/one.txt", "a/b/two.txt", "c.txt"}) std::ofstream(at / file) << "x";
    fs::create_directory_symlink("a", at / "link");
    return std::string(made) + "/";
  }();
  return root;
}

bool in_scope(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return true;
  return false;
}

// The text of a call as the page sends it, and its arguments as the shell reads them back (texts
// that are not UTF-8 arrive with replacement characters).
std::string message(std::string_view cmd, json& args) {
  std::string text =
      json{{"cmd", cmd}, {"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace);
  args = json::parse(text)["args"];
  return text;
}

void open_url(fuzz::page_calls& calls, FuzzedDataProvider& in) {
  json args = {{"url", in.ConsumeRandomLengthString(256)}};
  if (in.ConsumeBool()) args["with"] = in.ConsumeRandomLengthString(32);
  const std::size_t before = calls.opened();
  const fuzz::reply r =
      calls.send(fuzz::builtin_origin, "main", message("plugin:opener|open_url", args));
  const std::string url = args["url"];
  const bool named = args.contains("with");
  const bool nul = url.find('\0') != std::string::npos;
  if (in_scope(url) && !named && !nul) {
    FUZZ_CHECK(r.ok && r.value.is_null() && calls.opened() == before + 1, "refused " + url);
    return;
  }
  FUZZ_CHECK(!r.ok && calls.opened() == before, "opened " + url);
  if (in_scope(url) && !named) {
    FUZZ_CHECK(r.value == "cannot open an address that contains a NUL character", r.value.dump());
    return;
  }
  // No scope entry lets a call name a program.
  std::string refusal = "Not allowed to open url " + url;
  if (named) refusal += " with " + args["with"].get<std::string>();
  FUZZ_CHECK(r.value == refusal, "open_url refusal: " + r.value.dump());
}

void reveal(fuzz::page_calls& calls, FuzzedDataProvider& in) {
  static const std::vector<std::string> names = {
      "a",    "a/one.txt",    "a/b",           "a/b/two.txt",     "c.txt",
      "link", "link/one.txt", "missing",       "a/../c.txt",      "./a/",
      "",     "a//b/",        "link/../c.txt", "a/b/../../c.txt", "/..",
      "../.."};
  json paths = json::array();
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    if (in.ConsumeBool())
      paths.push_back(tree() + names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]);
    else
      paths.push_back(in.ConsumeRandomLengthString(64));
  }
  json args = {{"paths", paths}};
  const std::size_t before = calls.opened();
  const fuzz::reply r =
      calls.send(fuzz::builtin_origin, "main", message("plugin:opener|reveal_item_in_dir", args));
  paths = args["paths"];

  bool all_there = true, any_empty = false;
  for (const auto& p : paths) {
    const std::string text = p;
    std::error_code ec;
    any_empty = any_empty || text.empty();
    all_there = all_there && !text.empty() && text.find('\0') == std::string::npos &&
                fs::exists(fs::path(text), ec) && fs::absolute(text).lexically_normal() != "/";
  }
  if (any_empty) FUZZ_CHECK(!r.ok, "revealed an empty path");
  if (!r.ok) {
    // Nothing is shown when the call fails before showing anything.
    const std::string e = r.value;
    FUZZ_CHECK(e == "cannot make an empty path absolute" || e == "path doesn't exist" ||
                   e.starts_with("Path doesn't have a parent: "),
               "reveal error: " + e);
    FUZZ_CHECK(calls.opened() == before, "a window opened for a failed call");
  }
  if (all_there) FUZZ_CHECK(r.ok, "refused existing paths: " + paths.dump());
  if (paths.empty()) FUZZ_CHECK(r.ok && calls.opened() == before, "empty list");
}

// Any argument value for any of the three commands: the stand-in system's checks hold.
void raw(fuzz::page_calls& calls, FuzzedDataProvider& in) {
  static const char* commands[] = {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                                   "plugin:opener|open_path"};
  const char* cmd = commands[in.ConsumeIntegralInRange(0, 2)];
  const std::string text = in.ConsumeRemainingBytesAsString();
  json args = json::parse(text, nullptr, false);
  if (args.is_discarded()) args = text;
  const fuzz::reply r = calls.send(fuzz::builtin_origin, "main", message(cmd, args));
  if (std::string_view(cmd) == "plugin:opener|open_path")
    FUZZ_CHECK(!r.ok && r.value == "Command plugin:opener|open_path not allowed by ACL",
               r.value.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::page_calls calls;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      open_url(calls, in);
      break;
    case 1:
      reveal(calls, in);
      break;
    default:
      raw(calls, in);
      break;
  }
  return 0;
}
