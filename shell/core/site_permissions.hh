// The answers a user gave to sites' permission requests (Allow or Block, per origin and
// permission), as the profile keeps them in a small JSON document of our own:
//
//   {
//     "format": 1,
//     "sites": {
//       "https://chat.example.com": {"camera": "block", "notifications": "allow"}
//     }
//   }
//
// Platform-free: this reads and writes the text; the back end reads and writes the file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"

namespace shell {

enum class site_answer : unsigned char { allow, block };

// The file, in the profile folder, that holds the answers.
inline constexpr std::string_view site_permissions_file = "site-permissions.json";

class site_permissions {
 public:
  // Reads a document as serialise() writes it. An empty text (or one of blanks only) is an
  // empty store. Anything else that is not such a document is an error naming what is wrong:
  // the caller keeps the text rather than overwrite answers it could not read.
  static result<site_permissions> parse(std::string_view text);

  // Whether `origin` and `permission` are names the store keeps: an origin is
  // "<scheme>://<host>[:<port>]" of printable ASCII; a permission is lower-case letters, digits
  // and "-.:_". At most 2,048 bytes each.
  static bool valid_origin(std::string_view origin);
  static bool valid_permission(std::string_view permission);

  std::optional<site_answer> find(std::string_view origin, std::string_view permission) const;
  // Stores the answer; refuses names that valid_origin / valid_permission refuse.
  result<void> set(std::string_view origin, std::string_view permission, site_answer answer);
  // Removes a stored answer; false when there was none.
  bool forget(std::string_view origin, std::string_view permission);
  // The origins whose answer for `permission` is `answer`, in order.
  std::vector<std::string> origins_with(std::string_view permission, site_answer answer) const;
  // Calls `visit` with each stored answer, by origin then permission.
  void each_answer(
      const std::function<void(const std::string& origin, const std::string& permission,
                               site_answer)>& visit) const;
  bool empty() const { return sites_.empty(); }

  // The document, indented, origins and permissions in order, ending with a line break.
  std::string serialise() const;

 private:
  using answers = std::map<std::string, site_answer, std::less<>>;
  std::map<std::string, answers, std::less<>> sites_;
};

}  // namespace shell
