// The opener facility: its three commands, the scope test and the reveal plan. The system side
// (platform.hh) does the opening; it may answer later, from the event loop.
#include "shell/opener/opener.hh"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "shell/core/acl.hh"
#include "shell/core/call_args.hh"
#include "shell/opener/platform.hh"
#include "shell/platform/files.hh"

namespace shell::opener {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Scope

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Which program an entry lets the call name: absent = none (the default handler), true = any or
// none, false = nothing, a string = exactly that one.
bool app_condition(const scope_entry& e, const std::optional<std::string>& with) {
  return std::visit(
      overloaded{[&](std::monostate) { return !with.has_value(); }, [](bool any) { return any; },
                 [&](std::string_view name) { return with && *with == name; }},
      e.app);
}

// The member of an entry that a target is matched against: "url" or "path".
using target_member = std::optional<std::string_view> scope_entry::*;

bool covers(const scope_entry& e, target_member member, std::string_view target,
            const std::optional<std::string>& with) {
  const auto& pattern = e.*member;
  return pattern && wildcard_match(*pattern, target) && app_condition(e, with);
}

// Deny entries first (they arrive gathered: command scopes, then the area scope), then allow.
bool scope_permits(const admitted_call& acl, target_member member, std::string_view target,
                   const std::optional<std::string>& with) {
  auto hit = [&](const scope_entry* e) { return covers(*e, member, target, with); };
  if (std::any_of(acl.deny.begin(), acl.deny.end(), hit)) return false;
  return std::any_of(acl.allow.begin(), acl.allow.end(), hit);
}

std::string refusal(std::string_view what, std::string_view target,
                    const std::optional<std::string>& with) {
  std::string text = "Not allowed to open " + std::string(what) + " " + std::string(target);
  if (with) text += " with " + *with;
  return text;
}

// No scope of this program lets a call name a program; where one does, the call says plainly
// that this facility cannot do it.
std::string named_program_unsupported(const std::string& with) {
  return "opening with a named program is not supported: " + with;
}

// The scope test of one opening, then the program condition: `target` as the scope sees it,
// `shown` as a refusal quotes it.
result<void> permit(const admitted_call& acl, target_member member, std::string_view what,
                    std::string_view target, std::string_view shown,
                    const std::optional<std::string>& with) {
  if (!scope_permits(acl, member, target, with))
    return fail(errc::not_allowed, refusal(what, shown, with));
  if (with) return fail(errc::invalid_argument, named_program_unsupported(*with));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Paths

result<fs::path> make_absolute(std::string_view text) {
  if (text.empty()) return fail(errc::invalid_argument, "cannot make an empty path absolute");
  // The system would see only the part before the NUL: no file has such a name.
  if (text.find('\0') != std::string_view::npos) return fail(errc::not_found, "path doesn't exist");
  std::error_code ec;
  fs::path p = files::absolute(path_from_utf8(text), ec);
  if (ec) return fail(errc::platform, ec.message());
  // Lexically normal, without a trailing separator: "/a/b/" and "/a/./b" both name b in /a.
  p = p.lexically_normal();
  while (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

// A path of a reveal call in absolute form, when it names something that exists.
result<fs::path> existing_item(const std::string& text) {
  return make_absolute(text).and_then([](fs::path item) -> result<fs::path> {
    std::error_code ec;
    if (!files::exists(item, ec)) return fail(errc::not_found, "path doesn't exist");
    return item;
  });
}

struct folder_items {
  fs::path folder;
  std::vector<fs::path> items;
};

// Every path is made absolute and must exist before any is grouped, so an empty or missing path
// fails the call ahead of one without a parent. Groups the items by folder, folders in the order
// they are first seen.
result<std::vector<folder_items>> plan_reveal(const std::vector<std::string>& paths) {
  return collect(paths, existing_item)
      .and_then([](std::vector<fs::path> items) -> result<std::vector<folder_items>> {
        std::vector<folder_items> plan;
        std::map<fs::path, std::size_t> group_of;  // folder -> its place in `plan`
        for (fs::path& item : items) {
          if (item == item.root_path() || !item.has_parent_path())
            return fail(errc::invalid_argument,
                        "Path doesn't have a parent: " + utf8_from_path(item));
          fs::path folder = item.parent_path();
          auto [at, added] = group_of.try_emplace(folder, plan.size());
          if (added) plan.push_back({std::move(folder), {}});
          plan[at->second].items.push_back(std::move(item));
        }
        return plan;
      });
}

// ---------------------------------------------------------------------------------------------
// Replies

completion answer_with(reply_handle reply) {
  auto handle = std::make_shared<reply_handle>(std::move(reply));
  return [handle](const result<void>& r) {
    if (r)
      handle->resolve(nullptr);
    else
      handle->reject(r.error().message);
  };
}

// One reveal call: the folders are shown one after another, and the first failure ends it.
// Completions that arrive before the system call returns continue the loop instead of nesting,
// so a long list cannot deepen the stack.
struct reveal_job : std::enable_shared_from_this<reveal_job> {
  system_interface* system = nullptr;
  std::vector<folder_items> plan;
  std::size_t next = 0;
  reply_handle reply;
  bool running = false;
  bool resume = false;

  void advance() {
    if (running) {
      resume = true;
      return;
    }
    running = true;
    do {
      resume = false;
      if (next == plan.size()) {
        reply.resolve(nullptr);
        break;
      }
      const folder_items& group = plan[next++];
      system->reveal(group.folder, group.items, [self = shared_from_this()](const result<void>& r) {
        if (r)
          self->advance();
        else
          self->reply.reject(r.error().message);
      });
    } while (resume);
    running = false;
  }
};

// ---------------------------------------------------------------------------------------------
// The plug-in

class facility final : public plugin {
 public:
  facility(options opts, std::unique_ptr<system_interface> system)
      : opts_(opts), system_(std::move(system)) {}

  std::string_view area() const override { return "opener"; }

  std::vector<std::string_view> page_api_scripts() const override { return {page_api_script}; }

  std::vector<std::string_view> init_scripts() const override {
    if (!opts_.link_click_forwarding) return {};
    return {link_forwarding_script};
  }

  void handle(plugin_call&& call, engine_base&) override {
    if (call.command == "open_url")
      open_url(std::move(call));
    else if (call.command == "reveal_item_in_dir")
      reveal_item_in_dir(std::move(call));
    else if (call.command == "open_path")
      open_path(std::move(call));
  }

 private:
  void open_url(plugin_call&& call) {
    call_args args("open_url", call.body);
    auto url =
        all(args.string("url"), args.optional_string("with"))
            .and_then([&](std::string url, const std::optional<std::string>& with) {
              return permit(call.acl, &scope_entry::url, "url", url, url, with).transform([&] {
                return std::move(url);
              });
            });
    if (!url) return call.reply.reject(url.error().message);
    // The system would open only the part before the NUL, which the scope never saw.
    if (url->find('\0') != std::string::npos)
      return call.reply.reject("cannot open an address that contains a NUL character");
    system_->open_url(*url, answer_with(std::move(call.reply)));
  }

  // Matched against "path" entries in absolute, lexically normal form, so that "/a/../b" cannot
  // pass for a path below "/a".
  void open_path(plugin_call&& call) {
    call_args args("open_path", call.body);
    auto target =
        all(args.string("path"), args.optional_string("with"))
            .and_then([&](const std::string& path, const std::optional<std::string>& with) {
              return make_absolute(path).and_then([&](fs::path p) {
                return permit(call.acl, &scope_entry::path, "path", utf8_from_path(p), path, with)
                    .transform([&] { return std::move(p); });
              });
            });
    if (!target) return call.reply.reject(target.error().message);
    system_->open_path(*target, answer_with(std::move(call.reply)));
  }

  void reveal_item_in_dir(plugin_call&& call) {
    auto plan = call_args("reveal_item_in_dir", call.body)
                    .strings("paths", "a sequence", "a string")
                    .and_then(plan_reveal);
    if (!plan) return call.reply.reject(plan.error().message);
    auto job = std::make_shared<reveal_job>();
    job->system = system_.get();
    job->plan = std::move(*plan);
    job->reply = std::move(call.reply);
    job->advance();
  }

  options opts_;
  std::unique_ptr<system_interface> system_;
};

}  // namespace

std::unique_ptr<plugin> init(options opts, std::unique_ptr<system_interface> system) {
  return std::make_unique<facility>(opts, std::move(system));
}

std::unique_ptr<plugin> init(options opts) {
  return init(opts, make_system());
}

}  // namespace shell::opener
