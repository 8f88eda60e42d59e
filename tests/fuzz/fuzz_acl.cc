// The permission check with the program's grant, for any command identifier from any caller, and
// the wildcard matcher of label and scope patterns against a plain reference.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/lib/generated.hh"
#include "shell/core/acl.hh"
#include "tests/fuzz/fuzz_check.hh"

namespace {

// '*' matches any run, everything else itself: dynamic programming over both strings.
bool reference_match(std::string_view pattern, std::string_view text) {
  // After each pattern character, row[j] tells whether the pattern read so far matches the first j
  // characters of the text. The extra cell stands for the empty prefix, the only one an empty
  // pattern matches.
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= text.size(); ++j) row[j] = 0;
  for (char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    if (p == '*') {
      // A star keeps every match already found and extends it to all longer prefixes. With "a*" on
      // "abc", 'a' leaves 0,1,0,0 and the star makes it 0,1,1,1, so the whole text matches.
      char any = 0;
      for (std::size_t j = 0; j <= text.size(); ++j)
        next[j] = any = static_cast<char>(any | row[j]);
    } else {
      // Starts at 1, so next[0] keeps the 0 from the fill: a literal character cannot match an
      // empty text.
      for (std::size_t j = 1; j <= text.size(); ++j) next[j] = row[j - 1] && text[j - 1] == p;
    }
    row.swap(next);
  }
  return row[text.size()];
}

bool granted(std::string_view identifier) {
  const auto& grants = movra::generated::acl.grants;
  return std::any_of(grants.begin(), grants.end(),
                     [&](const shell::acl_command& c) { return c.identifier == identifier; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRandomLengthString(64);
  FUZZ_CHECK(shell::wildcard_match(pattern, text) == reference_match(pattern, text),
             "wildcard_match(\"" + pattern + "\", \"" + text + "\")");

  shell::caller who;
  who.origin = in.ConsumeBool() ? shell::origin_class::builtin : shell::origin_class::remote;
  who.window = in.ConsumeBool() ? "main" : in.ConsumeRandomLengthString(16);
  who.webview = in.ConsumeBool() ? who.window : in.ConsumeRandomLengthString(16);
  who.url = in.ConsumeRandomLengthString(64);
  std::string id = in.ConsumeRemainingBytesAsString();
  const auto& grants = movra::generated::acl.grants;
  // A lone byte below the number of grants is taken as an index, so byte 2 becomes the third
  // grant's identifier. This reaches the admitted paths without the fuzzer spelling out a long
  // name.
  if (!id.empty() && static_cast<unsigned char>(id[0]) < grants.size() && id.size() == 1)
    id = std::string(grants[static_cast<unsigned char>(id[0])].identifier);

  const auto verdict = shell::check_permission(movra::generated::acl, id, who);
  const bool builtin = who.origin == shell::origin_class::builtin;
  // This branch must return, since std::get below throws if the verdict holds a refusal text.
  if (const auto* refusal = std::get_if<std::string>(&verdict)) {
    FUZZ_CHECK(*refusal == "Command " + id + " not allowed by ACL", *refusal);
    // Whatever the grant names, a built-in page of "main" gets; the program's own commands
    // are open to every built-in page.
    FUZZ_CHECK(!(builtin && who.window == "main" && granted(id)), "refused a granted " + id);
    // The window is left out on purpose: an identifier without the prefix must be admitted from
    // any window label, even an empty one.
    FUZZ_CHECK(!(builtin && !id.starts_with("plugin:")), "refused own command " + id);
    return 0;
  }
  const auto& call = std::get<shell::admitted_call>(verdict);
  FUZZ_CHECK(builtin, "admitted a caller of another origin to " + id);
  if (call.own_command) {
    FUZZ_CHECK(!id.starts_with("plugin:") && call.command == id && call.entries.empty(), id);
    return 0;
  }
  FUZZ_CHECK(granted(id) && who.window == "main", "admitted " + id + " from " + who.window);
  // Joining the parts again must give the identifier: "plugin:opener|x" has area "opener" and
  // command "x".
  FUZZ_CHECK("plugin:" + call.area + "|" + call.command == id, "split of " + id);
  FUZZ_CHECK(!call.entries.empty(), "admitted without a grant entry: " + id);
  // The 4 follows the generated grant, so a change to the opener's allowed scopes there must be
  // matched here.
  FUZZ_CHECK(call.deny.empty() && call.allow.size() == (call.area == "opener" ? 4u : 0u),
             "scopes gathered for " + id);
  return 0;
}
