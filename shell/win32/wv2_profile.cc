// What the settings page asks of the web engine's profile, through a web view's profile
// (ICoreWebView2_13): the sites' stored permission answers and forgetting one
// (ICoreWebView2Profile4), and deleting the sites' data (ICoreWebView2Profile2). Every window's web
// view has the same profile folder.
#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "shell/core/url.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::widen;

// The runtime's permission kinds by the names the settings page shows; a kind that is not here
// is shown as "permission-<kind>".
struct permission_name {
  com::COREWEBVIEW2_PERMISSION_KIND kind;
  std::string_view name;
};
// The count has to match the rows. One too many would leave a row of kind 0 with an empty name,
// and kind_of("") would then find that row instead of nothing. Kinds and names must each stay
// unique, since both lookups stop at the first match.
constexpr std::array<permission_name, 12> permission_names{{
    {1, "microphone"},
    {2, "camera"},
    {3, "geolocation"},
    {4, "notifications"},
    {5, "other-sensors"},
    {6, "clipboard-read"},
    {7, "automatic-downloads"},
    {8, "file-read-write"},
    {9, "autoplay"},
    {10, "local-fonts"},
    {11, "midi-sysex"},
    {12, "window-management"},
}};
constexpr std::string_view other_permission = "permission-";

// The name must lead back to the kind, because forget_site_permission gets only this string. Kind
// 2 gives "camera", and kind 13, which has no row, gives "permission-13", which kind_of reads as
// 13 again.
std::string name_of(com::COREWEBVIEW2_PERMISSION_KIND kind) {
  for (const auto& p : permission_names)
    if (p.kind == kind) return std::string(p.name);
  return std::string(other_permission) + std::to_string(kind);
}

std::optional<com::COREWEBVIEW2_PERMISSION_KIND> kind_of(std::string_view name) {
  for (const auto& p : permission_names)
    if (p.name == name) return p.kind;
  // A name from the table has returned by now, so what is left is either the numbered form or a
  // name that stands for no kind.
  if (!name.starts_with(other_permission)) return std::nullopt;
  const std::string_view digits = name.substr(other_permission.size());
  com::COREWEBVIEW2_PERMISSION_KIND kind = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), kind);
  // The whole rest must be one decimal number without a leading zero: "permission-13" gives 13,
  // while "permission-", "permission-13x", "permission-013" and "permission-0" give nothing. A
  // number too large for the type fails through ec. The test for empty digits has to stay ahead of
  // digits[0], which may not be read from an empty view.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      digits[0] == '0')
    return std::nullopt;
  return kind;
}

// Calls `done` exactly once: with the result it is given, or, should the runtime let go of the
// completion handler that holds it without calling it, with an error.
template <class T>
class answer_once {
 public:
  explicit answer_once(done_fn<T> done) : done_(std::move(done)) {}
  // A copy would hold the callback a second time and could answer twice, so the handlers share one
  // object through a shared_ptr instead.
  answer_once(const answer_once&) = delete;
  answer_once& operator=(const answer_once&) = delete;
  // Runs when the last shared_ptr to this object goes, which includes the one captured in a
  // completion handler. After an answer done_ is empty and nothing happens here.
  ~answer_once() {
    if (done_) std::exchange(done_, nullptr)(fail(errc::platform, "the web engine gave no answer"));
  }
  void operator()(result<T> r) {
    // done_ is emptied before the callback runs, so a callback that leads back here finds nothing
    // to call. A second answer is dropped silently.
    if (done_) std::exchange(done_, nullptr)(std::move(r));
  }

 private:
  done_fn<T> done_;
};

// A stored answer as the runtime reports it: its kind, its origin as the runtime writes it, and
// the entry the settings page sees.
struct stored_answer {
  com::COREWEBVIEW2_PERMISSION_KIND kind = 0;
  // Kept beside the entry's tidied origin because SetPermissionState is given the runtime's own
  // spelling back.
  std::wstring runtime_origin;
  site_permission_entry entry;
};

// The profile's permission calls; an error for a runtime without them.
result<com_ptr<com::ICoreWebView2Profile4>> permissions_of(com::ICoreWebView2& webview) {
  auto webview13 = com_ptr<com::ICoreWebView2>::share(&webview).query<com::ICoreWebView2_13>();
  com_ptr<com::ICoreWebView2Profile> profile;
  if (webview13) webview13->get_Profile(profile.put());
  auto profile4 = profile.query<com::ICoreWebView2Profile4>();
  // This one test covers every step above: no ICoreWebView2_13, no profile, or a profile without
  // the permission calls. It relies on query giving an empty pointer when called on an empty one.
  if (!profile4)
    return fail(errc::platform,
                "this WebView2 runtime is too old to list or forget the sites' permissions");
  return profile4;
}

// The answers in the runtime's collection, allowed or denied (a default state stores nothing).
std::vector<stored_answer> read_answers(com::ICoreWebView2PermissionSettingCollectionView* view) {
  std::vector<stored_answer> answers;
  UINT32 count = 0;
  // A missing collection or an unreadable count ends as an empty list, not as an error, so callers
  // can't tell it from a profile with no stored answers.
  if (!view || FAILED(view->get_Count(&count))) return answers;
  for (UINT32 i = 0; i < count; ++i) {
    com_ptr<com::ICoreWebView2PermissionSetting> setting;
    stored_answer a;
    com::COREWEBVIEW2_PERMISSION_STATE state = com::permission_state_default;
    co_string origin;
    // An entry with any part unreadable is skipped and the rest are still listed, so the result
    // can be shorter than count.
    if (FAILED(view->GetValueAtIndex(i, setting.put())) || !setting ||
        FAILED(setting->get_PermissionKind(&a.kind)) ||
        FAILED(setting->get_PermissionOrigin(origin.put())) ||
        FAILED(setting->get_PermissionState(&state)))
      continue;
    if (state != com::permission_state_allow && state != com::permission_state_deny) continue;
    a.runtime_origin = origin.str();
    // "https://chat.example/" and "https://chat.example" are the same site.
    const std::string url = narrow(a.runtime_origin);
    const std::string normal = origin_of(url);
    // An address for which origin_of gives nothing is listed as the runtime wrote it, so that it
    // can still be seen and forgotten.
    a.entry = {normal.empty() ? url : normal, name_of(a.kind),
               state == com::permission_state_allow ? site_answer::allow : site_answer::block};
    answers.push_back(std::move(a));
  }
  return answers;
}

// Reads the stored answers and hands them to `then`, or an error to `done`.
template <class T, class F>
void with_answers(com::ICoreWebView2& webview, std::shared_ptr<answer_once<T>> done, F then) {
  auto profile = permissions_of(webview);
  if (!profile) return (*done)(unexpected<error>(std::move(profile).error()));
  // The call only starts the reading; the answers come later in the handler, which therefore holds
  // its own done, then and profile. `then` gets the same profile, so it can change what was just
  // read. The handler's copy of `then` is const, so a mutable lambda can't be passed.
  const HRESULT hr = (*profile)->GetNonDefaultPermissionSettings(
      make_handler<com::ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler>(
          [done, then, profile = *profile](
              HRESULT error, com::ICoreWebView2PermissionSettingCollectionView* view) {
            if (FAILED(error))
              return (*done)(fail(errc::platform,
                                  "the sites' permissions could not be read: " + hr_text(error)));
            then(profile, read_answers(view));
          })
          .get());
  // The call itself was refused, as opposed to the reading failing later, which the handler
  // reports. Should both happen, answer_once lets only the first through.
  if (FAILED(hr))
    (*done)(fail(errc::platform, "the sites' permissions could not be read: " + hr_text(hr)));
}

}  // namespace

void list_site_permissions(com::ICoreWebView2& webview,
                           done_fn<std::vector<site_permission_entry>> done) {
  auto once = std::make_shared<answer_once<std::vector<site_permission_entry>>>(std::move(done));
  with_answers(webview, once, [once](const auto&, std::vector<stored_answer> answers) {
    std::vector<site_permission_entry> entries;
    entries.reserve(answers.size());
    for (auto& a : answers) entries.push_back(std::move(a.entry));
    // Sorted by origin and then by permission name, so the list does not depend on the order in
    // which the runtime reports its answers.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return std::tie(a.origin, a.permission) < std::tie(b.origin, b.permission);
    });
    (*once)(std::move(entries));
  });
}

// The answer is looked up first: the runtime takes a default state for an answer it never stored
// without a word.
void forget_site_permission(com::ICoreWebView2& webview, const std::string& origin,
                            const std::string& permission, done_fn<void> done) {
  auto once = std::make_shared<answer_once<void>>(std::move(done));
  with_answers(
      webview, once,
      [once, origin, permission](const com_ptr<com::ICoreWebView2Profile4>& profile,
                                 const std::vector<stored_answer>& answers) {
        const auto kind = kind_of(permission);
        // The comparison uses the entry's origin, so the caller must pass origin and permission
        // exactly as list_site_permissions gave them. A permission name that kind_of can't read
        // matches nothing and ends as not_found.
        auto it = std::find_if(answers.begin(), answers.end(), [&](const auto& a) {
          return kind && a.kind == *kind && a.entry.origin == origin;
        });
        if (it == answers.end())
          return (*once)(
              fail(errc::not_found, "no stored answer for " + permission + " of " + origin));
        // Setting the default state is what forgets the answer: read_answers leaves default states
        // out, and the list then no longer has the entry.
        const HRESULT hr = profile->SetPermissionState(
            it->kind, it->runtime_origin.c_str(), com::permission_state_default,
            make_handler<com::ICoreWebView2SetPermissionStateCompletedHandler>([once](
                                                                                   HRESULT error) {
              if (FAILED(error))
                return (*once)(fail(errc::platform,
                                    "the answer could not be "
                                    "forgotten: " +
                                        hr_text(error)));
              (*once)({});
            }).get());
        if (FAILED(hr))
          (*once)(fail(errc::platform, "the answer could not be forgotten: " + hr_text(hr)));
      });
}

void clear_site_data(com::ICoreWebView2& webview, done_fn<void> done) {
  auto once = std::make_shared<answer_once<void>>(std::move(done));
  auto webview13 = com_ptr<com::ICoreWebView2>::share(&webview).query<com::ICoreWebView2_13>();
  com_ptr<com::ICoreWebView2Profile> profile;
  if (webview13) webview13->get_Profile(profile.put());
  auto profile2 = profile.query<com::ICoreWebView2Profile2>();
  if (!profile2)
    return (*once)(
        fail(errc::platform, "this WebView2 runtime is too old to clear the sites' data"));
  // Both kinds of data go in one call, so there is a single completion and a single answer for
  // them.
  const HRESULT hr = profile2->ClearBrowsingData(
      com::browsing_data_all_site | com::browsing_data_disk_cache,
      make_handler<com::ICoreWebView2ClearBrowsingDataCompletedHandler>([once](HRESULT error) {
        if (FAILED(error))
          return (*once)(
              fail(errc::platform, "the sites' data could not be cleared: " + hr_text(error)));
        (*once)({});
      }).get());
  if (FAILED(hr))
    (*once)(fail(errc::platform, "the sites' data could not be cleared: " + hr_text(hr)));
}

// --- The engine's side ---------------------------------------------------------------------

webview_host* engine::any_web_view() const {
  // Any window's web view will do, as they share one profile. The main window's is taken wherever
  // it stands in the list, otherwise the first that has a core, and null when there is none.
  webview_host* any = nullptr;
  for (window_base* w : open_windows()) {
    auto& e = *static_cast<window_entry*>(w);
    // Callers dereference core() without testing it, so a window whose web view has no core must
    // be passed over here.
    if (!e.web || !e.web->core()) continue;
    if (is_main(e.label())) return e.web.get();
    if (!any) any = e.web.get();
  }
  return any;
}

namespace {

error no_web_view() {
  return make_error(errc::not_found, "no window has a web view");
}

}  // namespace

void engine::site_permissions_impl(done_fn<std::vector<site_permission_entry>> done) {
  webview_host* web = any_web_view();
  // Here done is called before this function returns, whereas a successful request answers later
  // from the runtime's handler. Callers have to cope with both.
  if (!web) return done(unexpected<error>(no_web_view()));
  wv2::list_site_permissions(*web->core(), std::move(done));
}

void engine::forget_site_permission_impl(const std::string& origin, const std::string& permission,
                                         done_fn<void> done) {
  webview_host* web = any_web_view();
  if (!web) return done(unexpected<error>(no_web_view()));
  wv2::forget_site_permission(*web->core(), origin, permission, std::move(done));
}

void engine::clear_site_data_impl(done_fn<void> done) {
  webview_host* web = any_web_view();
  if (!web) return done(unexpected<error>(no_web_view()));
  // The clearing can finish after the engine is gone, so the callback holds a weak pointer to
  // self_ rather than the engine itself.
  wv2::clear_site_data(*web->core(), [weak = std::weak_ptr<engine*>(self_),
                                      done = std::move(done)](result<void> cleared) {
    // Windows showing a web page go back to the start page only once the data was really cleared.
    // After a failure they stay where they are.
    if (auto self = weak.lock(); self && cleared) {
      for (window_base* w : (**self).open_windows())
        if (auto& web = static_cast<window_entry*>(w)->web; web && web->shows_web_page())
          web->open_start_page();
    }
    // Outside the test above, so the caller gets its answer also when clearing failed or the
    // engine no longer exists. On success the start pages have been asked for by then.
    done(std::move(cleared));
  });
}

}  // namespace shell::wv2
