// The ways to the settings in the main window: "Settings…" in its system menu and in its page's
// context menu, and Ctrl+, once the page has let it go (wv2_settings.hh). Each asks the host,
// which opens the settings window or brings it forward.
#include "shell/win32/wv2_settings.hh"

#include "shell/core/url.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;

constexpr const wchar_t* settings_label = L"Settings\u2026";

// Made once per web view, and given to each of its context menus after the engine's own items.
result<void> make_settings_items(web_state& state) {
  auto env9 = state.env.query<com::ICoreWebView2Environment9>();
  if (!env9) return fail(errc::platform, "the runtime makes no context menu items");
  com_ptr<com::ICoreWebView2ContextMenuItem> separator, item;
  HRESULT hr =
      env9->CreateContextMenuItem(L"", nullptr, com::context_menu_item_separator, separator.put());
  if (SUCCEEDED(hr))
    hr = env9->CreateContextMenuItem(settings_label, nullptr, com::context_menu_item_command,
                                     item.put());
  if (FAILED(hr) || !separator || !item)
    return fail(errc::platform, "the context menu item could not be made: " + hr_text(hr));
  com::EventRegistrationToken token{};
  hr = item->add_CustomItemSelected(
      make_handler<com::ICoreWebView2CustomItemSelectedEventHandler>(
          [weak = state.weak_from_this()](com::ICoreWebView2ContextMenuItem*, IUnknown*) {
            if (auto self = weak.lock()) self->site.owner->open_settings();
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the settings item's handler"); !r) return r;
  state.settings_selected = event_registration<com::ICoreWebView2ContextMenuItem>(
      item, token, &com::ICoreWebView2ContextMenuItem::remove_CustomItemSelected);
  state.menu_separator = std::move(separator);
  state.settings_item = std::move(item);
  return {};
}

}  // namespace

void engine::open_settings() {
  // From the UI queue: the host opens a window, which runs the message loop until its web view
  // is there, and the request may come from inside the runtime's event or a window message.
  dispatch([weak = std::weak_ptr<engine*>(self_)] {
    auto self = weak.lock();
    if (!self) return;
    if (engine_host* h = (**self).host()) h->open_settings();
  });
}

void engine::add_settings_to_system_menu(window_entry& e) {
  HMENU menu = GetSystemMenu(e.hwnd, FALSE);
  if (!menu) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, settings_system_command, settings_label);
}

void web_state::on_context_menu(com::ICoreWebView2ContextMenuRequestedEventArgs* args) {
  com_ptr<com::ICoreWebView2ContextMenuItemCollection> items;
  if (!args || FAILED(args->get_MenuItems(items.put())) || !items) return;
  if (!settings_item && !make_settings_items(*this)) return;
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return;
  if (count > 0) items->InsertValueAtIndex(count++, menu_separator.get());
  items->InsertValueAtIndex(count, settings_item.get());
}

// Ctrl+, without Alt and Shift, pressed in the web view: the page's word that it let the key go
// counts for a short while. Any other key takes it back.
void web_state::on_accelerator_key(com::ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  com::COREWEBVIEW2_KEY_EVENT_KIND kind = 0;
  UINT key = 0;
  if (!args || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
  if (kind != com::key_down && kind != com::system_key_down) return;
  const bool settings_key = key == VK_OEM_COMMA && GetKeyState(VK_CONTROL) < 0 &&
                            GetKeyState(VK_MENU) >= 0 && GetKeyState(VK_SHIFT) >= 0;
  settings_key_at = settings_key ? GetTickCount64() : 0;
}

// The key script's word that the page let Ctrl+, go: believed from the top-level document of the
// page now shown, right after the runtime reported the key.
void web_state::on_settings_key(std::uint64_t id,
                                com::ICoreWebView2WebMessageReceivedEventArgs* args) {
  const std::uint64_t pressed = std::exchange(settings_key_at, 0);
  if (id != 0 || pressed == 0 ||
      GetTickCount64() - pressed > static_cast<std::uint64_t>(settings_key_window.count()))
    return;
  co_string source;
  if (FAILED(args->get_Source(source.put()))) return;
  const std::string origin = origin_of(narrow(source.view()));
  if (origin.empty() || origin != origin_of(top_url())) return;
  site.owner->open_settings();
}

result<void> add_settings_handlers(web_state& state) {
  if (!state.site.owner->is_main(state.site.label)) return {};
  std::weak_ptr<web_state> weak = state.weak_from_this();
  com::EventRegistrationToken token{};
  HRESULT hr = state.controller->add_AcceleratorKeyPressed(
      make_handler<com::ICoreWebView2AcceleratorKeyPressedEventHandler>(
          [weak](com::ICoreWebView2Controller*,
                 com::ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
            if (auto self = weak.lock()) self->on_accelerator_key(a);
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the key handler"); !r) return r;
  // A runtime older than 1.0.1189 has no context menu of the host's: the system menu and the key
  // remain.
  auto webview11 = state.webview.query<com::ICoreWebView2_11>();
  if (!webview11) return {};
  hr = webview11->add_ContextMenuRequested(
      make_handler<com::ICoreWebView2ContextMenuRequestedEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2ContextMenuRequestedEventArgs* a) {
            if (auto self = weak.lock()) self->on_context_menu(a);
          })
          .get(),
      &token);
  return check_added(hr, "the context menu handler");
}

}  // namespace shell::wv2
