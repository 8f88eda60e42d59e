// Recovery from a failed process of the engine, on ProcessFailed:
//   - the page's render process exited (the top-level document's): the page the window had is
//     loaded again in the same web view;
//   - the browser process exited: the web view is closed with it, so the window gets a new
//     environment and controller that open the page again. When they cannot be made, the window,
//     empty now, asks "Movra stopped unexpectedly": Reload tries again, Close closes the window;
//   - after 3 such failures within 60 s (crash_limiter), the built-in error page instead, and
//     nothing loads the page again until the user asks for it there;
//   - the page's render process does not respond: a prompt naming the page, Wait or Reload;
//   - a render process of frames only exited: nothing, and it does not count. The top-level
//     document goes on as it is (with what the user has not sent yet), and the runtime shows its
//     own error page inside the frames of that process;
//   - GPU, utility, sandbox helper, plug-in and unknown processes: nothing. The runtime starts
//     them again itself and the page goes on.
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <span>

#include "shell/core/url.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::widen;
using clock = crash_limiter::clock;

constexpr int wait_button = 100;
constexpr int reload_button = 101;
constexpr int close_button = 102;

enum class hung_answer : unsigned char { wait, reload, withdrawn };

// Lets the prompt know its dialog; one withdrawn before its dialog was there closes it now.
HRESULT CALLBACK prompt_events(HWND dialog, UINT note, WPARAM, LPARAM, LONG_PTR data) {
  auto* prompt = reinterpret_cast<window_prompt*>(data);
  if (note == TDN_CREATED) {
    prompt->dialog = dialog;
    if (prompt->withdrawn)
      PostMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(prompt->withdraw_button), 0);
  }
  if (note == TDN_DESTROYED) prompt->dialog = nullptr;
  return S_OK;
}

// What a prompt asks, and how it may be answered.
struct prompt_text {
  const wchar_t* instruction;
  std::wstring content;
  std::span<const TASKDIALOG_BUTTON> buttons;
  int default_button;
  bool cancellable;  // Escape and the close box answer too (IDCANCEL)
};

// Shows `text` in a task dialog owned by `window`, under the window's title, and returns the
// button chosen once it is answered or withdrawn: 0 when no dialog could be shown.
int show_prompt(HWND window, window_prompt& prompt, const prompt_text& text) {
  wchar_t title[256] = L"";
  GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = window;
  config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
  if (text.cancellable) config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title;
  config.pszMainInstruction = text.instruction;
  config.pszContent = text.content.c_str();
  config.cButtons = static_cast<UINT>(text.buttons.size());
  config.pButtons = text.buttons.data();
  config.nDefaultButton = text.default_button;
  config.pfCallback = prompt_events;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&prompt);
  int button = 0;
  return SUCCEEDED(TaskDialogIndirect(&config, &button, nullptr, nullptr)) ? button : 0;
}

// Asks in a dialog owned by `window` whether to wait for the page at `page` or to load it again,
// and returns once it is answered or withdrawn. Escape and the close box wait.
hung_answer ask_about(HWND window, const std::wstring& page, window_prompt& prompt) {
  const TASKDIALOG_BUTTON buttons[] = {{wait_button, L"&Wait"}, {reload_button, L"&Reload"}};
  const int button =
      show_prompt(window, prompt,
                  {.instruction = L"The page is not responding",
                   .content = page + L"\n\nWait for the page to respond, or reload it.",
                   .buttons = buttons,
                   .default_button = wait_button,
                   .cancellable = true});
  if (prompt.withdrawn) return hung_answer::withdrawn;
  // Without a dialog the page is waited for, and the runtime's next report asks again.
  return button == reload_button ? hung_answer::reload : hung_answer::wait;
}

bool is_web_page(std::string_view url) {
  const std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https";
}

// Makes the window's web view anew from the UI queue, unless the window has gone by then.
void remake_later(engine& owner, const std::shared_ptr<window_recovery>& recovery,
                  bool new_environment, std::string url) {
  owner.dispatch(
      [weak = std::weak_ptr<window_recovery>(recovery), new_environment, url = std::move(url)] {
        if (auto r = weak.lock(); r && r->remake) r->remake(new_environment, url);
      });
}

}  // namespace

void withdraw(window_prompt& prompt) {
  if (!prompt.open) return;
  prompt.withdrawn = true;
  if (prompt.dialog)
    PostMessageW(prompt.dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(prompt.withdraw_button), 0);
}

stopped_answer ask_after_failed_remake(HWND window, window_prompt& prompt) {
  const TASKDIALOG_BUTTON buttons[] = {{reload_button, L"&Reload"}, {close_button, L"&Close"}};
  prompt = window_prompt{.open = true, .withdraw_button = close_button};
  const int button =
      show_prompt(window, prompt,
                  {.instruction = L"Movra stopped unexpectedly",
                   .content = L"The page could not be shown again. Reload to try again, or close "
                              L"the window.",
                   .buttons = buttons,
                   .default_button = reload_button,
                   .cancellable = false});
  const bool withdrawn = prompt.withdrawn;
  prompt = {};
  if (withdrawn) return stopped_answer::withdrawn;
  // Without a dialog nothing could bring the page back to this window: it closes.
  return button == reload_button ? stopped_answer::reload : stopped_answer::close;
}

result<void> web_state::open_own(const std::string& url) {
  own_navigation = is_builtin(url);
  const HRESULT hr = webview->Navigate(widen(url).c_str());
  if (FAILED(hr)) {
    own_navigation = false;
    return fail(errc::platform, "the page " + url + " could not be opened: " + hr_text(hr));
  }
  return {};
}

void web_state::on_process_failed(com::COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const bool browser = kind == com::browser_process_exited;
  if (kind == com::render_process_unresponsive) {
    window_recovery& r = *recovery;
    if (r.hung_prompt.open || clock::now() < r.quiet_until) return;
    r.hung_prompt = window_prompt{.open = true, .withdraw_button = wait_button};
    site.owner->dispatch([weak = weak_from_this(), rec = recovery] {
      if (auto self = weak.lock())
        self->ask_about_hung_page();
      else
        rec->hung_prompt = {};  // the web view went before it could ask
    });
    return;
  }
  // The runtime starts the other processes again itself, and a frame's render process takes
  // only its frames along.
  if (!browser && kind != com::render_process_exited) return;
  // The page is gone: a question about it no longer applies.
  withdraw(recovery->hung_prompt);
  const bool stop = recovery->limiter.failed(clock::now()) == crash_limiter::verdict::stop;
  std::string url = stop ? site.owner->builtin_url(stopped_page) : recovery->page;
  if (browser) {
    // The controller has closed with its browser process: only a new one shows a page again.
    remake_later(*site.owner, recovery, true, std::move(url));
    return;
  }
  // The runtime shows its own error page in a new page process; the page replaces it as soon as
  // this handler has returned.
  site.owner->dispatch([weak = weak_from_this(), url = std::move(url)] {
    if (auto self = weak.lock()) self->open_own(url);
  });
}

void web_state::ask_about_hung_page() {
  const std::shared_ptr<window_recovery> rec = recovery;  // the prompt lives there
  if (rec->hung_prompt.withdrawn) {
    rec->hung_prompt = {};
    return;
  }
  // A script that runs once the page process has come back: then the page answers again by itself
  // and the prompt closes.
  const unsigned asked = ++rec->prompts;
  webview->ExecuteScript(L"0",
                         make_handler<com::ICoreWebView2ExecuteScriptCompletedHandler>(
                             [weak = std::weak_ptr<window_recovery>(rec), asked](HRESULT, LPCWSTR) {
                               if (auto r = weak.lock(); r && r->prompts == asked)
                                 withdraw(r->hung_prompt);
                             })
                             .get());
  std::string page = top_url();
  if (page.empty()) page = rec->page;
  const hung_answer answer = ask_about(site.window, widen(page), rec->hung_prompt);
  rec->hung_prompt = {};
  if (answer == hung_answer::wait) rec->quiet_until = clock::now() + wait_before_asking_again;
  // Reload ends the page process with the controller that holds it and opens the page in a new
  // one; it is the user's choice, not a failure, so the limit is not touched.
  if (answer == hung_answer::reload) remake_later(*site.owner, rec, false, rec->page);
}

void web_state::on_leaving_page(std::string_view url) {
  const std::string stopped = site.owner->builtin_url(stopped_page);
  auto is_stopped = [&](std::string_view u) {
    return u.substr(0, stopped.size()) == stopped &&
           (u.size() == stopped.size() || u[stopped.size()] == '?' || u[stopped.size()] == '#');
  };
  if (recovery->limiter.stopped() && is_stopped(top_url()) && !is_stopped(url))
    recovery->limiter.restart();
}

void web_state::remember_page() {
  const std::string url = top_url();
  const std::string stopped = site.owner->builtin_url(stopped_page);
  if (is_web_page(url) && url.substr(0, stopped.size()) != stopped) recovery->page = url;
}

result<void> add_recovery_handler(web_state& state) {
  com::EventRegistrationToken token{};
  HRESULT hr = state.webview->add_ProcessFailed(
      make_handler<com::ICoreWebView2ProcessFailedEventHandler>(
          [weak = state.weak_from_this()](com::ICoreWebView2*,
                                          com::ICoreWebView2ProcessFailedEventArgs* args) {
            com::COREWEBVIEW2_PROCESS_FAILED_KIND kind = 0;
            auto self = weak.lock();
            if (self && args && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
              self->on_process_failed(kind);
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the process failure handler"); !r) return r;
  state.process_failed = event_registration<com::ICoreWebView2>(
      state.webview, token, &com::ICoreWebView2::remove_ProcessFailed);
  return {};
}

}  // namespace shell::wv2
