// The WebView2 COM interfaces that this back end talks to, declared here from the published ABI:
// interface IDs, vtable slots in order and parameter types; and the shell's taskbar list
// (ITaskbarList3), from the platform's reference. No SDK header is used. Every slot up
// to the last one the back end calls is declared; slots it never calls are named placeholders
// (`slot_N`), which keep the numbering and must never be called.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace shell::wv2::com {

// Each add_ method fills one of these, and the matching remove_ method takes it by value, so its
// size and layout belong to the ABI. Whoever lets the token go out of scope, as
// add_bridge_handlers does with its local one, can no longer take that handler off again; it then
// stays for as long as the web view does.
struct EventRegistrationToken {
  std::int64_t value;
};

using COREWEBVIEW2_WEB_RESOURCE_CONTEXT = int;
using COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS = unsigned int;
using COREWEBVIEW2_MOVE_FOCUS_REASON = int;
using COREWEBVIEW2_KEY_EVENT_KIND = int;
using COREWEBVIEW2_PROCESS_FAILED_KIND = int;
using COREWEBVIEW2_PERMISSION_KIND = int;
using COREWEBVIEW2_PERMISSION_STATE = int;
using COREWEBVIEW2_BROWSING_DATA_KINDS = int;
using COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND = int;
using COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL = int;

// Zero stands for every kind of request when a filter is added. It is a filter value: an actual
// request reports its own specific kind through get_ResourceContext, so compare that with
// web_resource_context_document and not with this constant.
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT web_resource_context_all = 0;
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT web_resource_context_document = 1;
// A bit mask with all 32 bits set, so each source kind is included, whatever bit it has. The alias
// is unsigned because 0xffffffff does not fit a 32-bit signed int.
inline constexpr COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS request_source_kinds_all =
    0xffffffffu;
// The reason given to MoveFocus when the host itself hands the keyboard to the page, as opposed to
// the user tabbing into it forwards or backwards.
inline constexpr COREWEBVIEW2_MOVE_FOCUS_REASON move_focus_programmatic = 0;
// The kinds of ProcessFailed that the back end acts on; the others (4 utility, 5 sandbox helper,
// 6 GPU, 7 and 8 plug-ins, 9 unknown) are processes that the runtime starts again itself.
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND browser_process_exited = 0;
// The process behind the top-level page is gone while the browser process goes on, so the web view
// object still exists and can be told to load a page again. After browser_process_exited the web
// view itself has to be made anew.
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND render_process_exited = 1;
// Unlike 0, 1 and 3, this reports no exit: the process still runs and may recover on its own, so
// nothing has to be rebuilt just because the event came.
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND render_process_unresponsive = 2;
// Only a frame's content is lost here; the top-level document runs in another process and keeps
// its state. Treating this like render_process_exited would throw that state away.
inline constexpr COREWEBVIEW2_PROCESS_FAILED_KIND frame_render_process_exited = 3;
// Presses are the even values and releases the odd ones (1 and 3). A shortcut handler that does
// not compare the kind would act twice for one stroke, once on the press and once on the release.
inline constexpr COREWEBVIEW2_KEY_EVENT_KIND key_down = 0;
// A press with Alt held arrives under this kind, as WM_SYSKEYDOWN does beside WM_KEYDOWN. A
// handler that should see Alt combinations has to accept this value as well as key_down.
inline constexpr COREWEBVIEW2_KEY_EVENT_KIND system_key_down = 2;
// The state that SetPermissionState takes back to the runtime's default (it asks the site's next
// request again); allow and deny are what the runtime keeps for a site.
inline constexpr COREWEBVIEW2_PERMISSION_STATE permission_state_default = 0;
// Allow and deny are non-default states, so a site holding either one is listed by
// GetNonDefaultPermissionSettings. Setting permission_state_default is what takes it off that
// list.
inline constexpr COREWEBVIEW2_PERMISSION_STATE permission_state_allow = 1;
inline constexpr COREWEBVIEW2_PERMISSION_STATE permission_state_deny = 2;
// The data of sites (file systems, IndexedDB, local storage, Web SQL, service workers, cache
// storage, cookies) and the disk cache; not the profile's settings, which hold the sites'
// permissions, nor its history, autofill or passwords.
inline constexpr COREWEBVIEW2_BROWSING_DATA_KINDS browsing_data_all_site = 0x80;
// A bit of its own beside browsing_data_all_site, so both go into one ClearBrowsingData call: 0x80
// | 0x100 = 0x180. Because the alias is a plain int, the combined value needs no cast back to an
// enumeration.
inline constexpr COREWEBVIEW2_BROWSING_DATA_KINDS browsing_data_disk_cache = 0x100;
// The kind handed to CreateContextMenuItem for an entry the user can click; only such an entry is
// of use with add_CustomItemSelected.
inline constexpr COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND context_menu_item_command = 0;
// A dividing line between groups of entries. The values 1 and 2 in between belong to check boxes
// and radio buttons, so these kinds are not consecutive.
inline constexpr COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND context_menu_item_separator = 3;
// How much memory the runtime aims to use for a web view: low for one the user cannot see (it
// frees what it can, and its scripts and connections go on), normal otherwise.
inline constexpr COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_usage_target_normal = 0;
// This is a hint about memory and does not hide or suspend anything. It has to be set back to
// normal when the window is shown again, since the level stays as it was last put.
inline constexpr COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_usage_target_low = 1;

// A slot that this program never calls: it holds its place in the vtable.
#define SHELL_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE slot_##n() = 0

// Adds the interface ID as a static member, which takes neither a vtable slot nor space in the
// object, so the COM layout is unchanged. A derived interface that uses the macro hides its base's
// `iid`; one that does not inherits it. ICoreWebView2_10::iid, for example, is really that of
// ICoreWebView2_4, so such a filler type must not be used in a QueryInterface call: the object
// returned need not have the later slots.
#define SHELL_WV2_IID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  static constexpr GUID iid {                                     \
    d1, d2, d3, {                                                 \
      b0, b1, b2, b3, b4, b5, b6, b7                              \
    }                                                             \
  }

// The handlers below take these objects as parameters, and the objects' add_ methods take the
// handlers, so neither group can come first without forward declarations. Pointers to incomplete
// types are enough for the signatures.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Frame;
struct ICoreWebView2Settings;
// Objects that the back end only passes on, never calls.
struct ICoreWebView2WebResourceResponse : IUnknown {};
// The argument types are defined after the handlers that receive them. Code that calls a method on
// one needs the full definition further down, not just this name.
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2FrameCreatedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ContextMenuItem;
struct ICoreWebView2PermissionSettingCollectionView;

// --- Handlers (implemented by this program; each: slot 3 Invoke) ---------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // The ID has to match the runtime's byte for byte. It is what an implementing object must
  // recognise in QueryInterface, besides IUnknown's; a wrong digit still compiles and shows up
  // only as a failed call at run time.
  SHELL_WV2_IID(0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d);
  // Check `error` before touching `result`, which carries no object after a failure. As with COM
  // input parameters in general, the reference belongs to the caller: a handler that keeps the
  // environment after Invoke returns has to add its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};

// Completion of CreateCoreWebView2Controller. It comes later through the creating thread's message
// loop, so that thread must keep pumping messages; blocking it until the controller exists would
// wait for ever.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  SHELL_WV2_IID(0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c);
  // The window given as the parent may have been closed between the request and this call, so an
  // implementation cannot assume that the state it started from still exists. The controller must
  // be kept with an added reference, or it goes away after Invoke.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};

// Tells that a page script has been registered. A navigation begun before this call may create its
// document without the script, so a first page that relies on the script has to wait for it.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  SHELL_WV2_IID(0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17);
  // `id` names the script for a later removal. Removal is slot 28 of ICoreWebView2, a placeholder
  // here, so a registered script stays for the life of its web view.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

// Messages of the top-level document alone. add_bridge_handlers wraps a lambda in this interface
// and passes the arguments on to web_state::on_message as target 0; frames need the separate frame
// handler type because their sender has another type.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  SHELL_WV2_IID(0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Both add_NavigationStarting and add_FrameNavigationStarting of ICoreWebView2 take this type, and
// `sender` is the web view in either case. The arguments do not say which event it was, so a guard
// that treats top-level pages and frames differently needs two handler objects.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  SHELL_WV2_IID(0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Raised once a navigation has got as far as a new document, before that document's scripts run.
// This is the point at which the previous document counts as replaced; NavigationStarting is too
// early for that, as the navigation may still be cancelled.
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
  SHELL_WV2_IID(0x364471e7, 0xf2be, 0x4910, 0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

// Its arguments stay opaque: the back end only needs to know that a navigation ended.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  SHELL_WV2_IID(0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// Raised when a page asks for a window of its own, for example with window.open. The decision has
// to be made through `args` before Invoke returns, since no deferral is declared for these
// arguments.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  SHELL_WV2_IID(0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Runs only for requests that match a filter added beforehand; the handler alone receives nothing.
// GetDeferral is a placeholder in the arguments, so the response has to be put before Invoke
// returns, otherwise the request goes on to the network.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  SHELL_WV2_IID(0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Registered on the controller, not on the web view, hence the different `sender`. The page has
// the keyboard focus in another process, so these keys do not reach the host window's own message
// procedure.
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
  SHELL_WV2_IID(0xb29c7e28, 0xfa79, 0x41a8, 0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

// Reports the direct child frames of the top-level document. Frames nested deeper are reported by
// their parent frame, through ICoreWebView2Frame7 and the child-frame handler.
struct ICoreWebView2FrameCreatedEventHandler : IUnknown {
  SHELL_WV2_IID(0x38059770, 0x9baa, 0x11eb, 0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2FrameCreatedEventArgs* args) = 0;
};

// The event has no arguments: `args` is null. The title is the top-level document's
// (get_DocumentTitle).
struct ICoreWebView2DocumentTitleChangedEventHandler : IUnknown {
  SHELL_WV2_IID(0xf5f2b923, 0x953e, 0x4042, 0x9f, 0x95, 0xf3, 0xa1, 0x18, 0xe1, 0xaf, 0xd4);
  // Since the event carries nothing, the new title has to be read from `sender` with
  // get_DocumentTitle, which gives the title at the time of that call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// The event has no arguments: `args` is null.
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler : IUnknown {
  SHELL_WV2_IID(0xe45d98b1, 0xafef, 0x45be, 0x8b, 0xaf, 0x6c, 0x77, 0x28, 0x86, 0x7f, 0x73);
  // The event says only that something changed, for entering and leaving alike.
  // get_ContainsFullScreenElement tells which, so a handler should set the window from that value
  // instead of toggling it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// One event covers the failure of any of the runtime's processes, so get_ProcessFailedKind has to
// be read before anything is done about it.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  SHELL_WV2_IID(0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// `result` is the script's value as JSON.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The value arrives encoded: a script that yields the text abc gives "abc" with its quotation
  // marks, and one without a value gives null as text. Compare or parse it as JSON, not as plain
  // text.
  SHELL_WV2_IID(0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc);
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result) = 0;
};

// The last event of a frame. A frame object held elsewhere remains valid COM memory through its
// reference count but has no document any more, so an entry kept for it should go when this comes.
struct ICoreWebView2FrameDestroyedEventHandler : IUnknown {
  SHELL_WV2_IID(0x59dd7b4c, 0x9baa, 0x11eb, 0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};

// The frame counterpart of the navigation handler. Only `sender` differs; the arguments are the
// same type, so one function can judge the address in both cases.
struct ICoreWebView2FrameNavigationStartingEventHandler : IUnknown {
  SHELL_WV2_IID(0xe79908bf, 0x2d5d, 0x4968, 0x83, 0xdb, 0x26, 0x3f, 0xea, 0x2c, 0x1d, 0xa3);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Marks a new document in this frame, which is what makes answers meant for the frame's earlier
// document out of date. The bridge compares generations for that reason before it posts.
struct ICoreWebView2FrameContentLoadingEventHandler : IUnknown {
  SHELL_WV2_IID(0x0d6156f2, 0xd332, 0x49a7, 0x9e, 0x03, 0x7d, 0x8f, 0x2f, 0xee, 0xee, 0x54);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender,
                                           ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

// Takes the same argument type as the top-level message handler, which lets web_state::on_message
// serve both. What differs is the target number passed along: 0 for the top-level document,
// another number for a frame.
struct ICoreWebView2FrameWebMessageReceivedEventHandler : IUnknown {
  SHELL_WV2_IID(0xe371e005, 0x6d1d, 0x4517, 0x93, 0x4b, 0xa8, 0xf1, 0x62, 0x9c, 0x62, 0xa5);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// `sender` is the parent frame, and the new frame comes from `args`. To follow frames at any
// depth, each reported frame needs this handler added in turn.
struct ICoreWebView2FrameChildFrameCreatedEventHandler : IUnknown {
  SHELL_WV2_IID(0x569e40e7, 0x46b7, 0x563d, 0x83, 0xae, 0x10, 0x73, 0x15, 0x56, 0x64, 0xd7);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender,
                                           ICoreWebView2FrameCreatedEventArgs* args) = 0;
};

// The settings page's calls to the profile (SDK 1.0.1210 and 1.0.1661), and the page's context menu
// (SDK 1.0.1189): not in the facts table; from the platform's reference, slots as the runtime's
// type library orders them.
struct ICoreWebView2ContextMenuRequestedEventHandler : IUnknown {
  // Raised before the menu appears, so changes made to the item collection inside Invoke show in
  // the menu the runtime then draws.
  SHELL_WV2_IID(0x04d3fe1d, 0xab87, 0x42fb, 0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};

// `args` is null.
struct ICoreWebView2CustomItemSelectedEventHandler : IUnknown {
  // Called when the user picks an item made by CreateContextMenuItem. `sender` is that item;
  // neither parameter names the web view, so the handler must bring along what it needs to know
  // about the window.
  SHELL_WV2_IID(0x49e1d0bc, 0xfe9e, 0x4481, 0xb7, 0xc2, 0x32, 0x32, 0x4a, 0xa2, 0x19, 0x98);
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2ContextMenuItem* sender,
                                           IUnknown* args) = 0;
};

// Clearing runs in the browser process and ends here. An answer to whoever asked should wait for
// this call, because success of ClearBrowsingData itself only means that the work was started.
struct ICoreWebView2ClearBrowsingDataCompletedHandler : IUnknown {
  SHELL_WV2_IID(0xe9710a06, 0x1d1d, 0x49b2, 0x82, 0x34, 0x22, 0x6f, 0x35, 0x84, 0x6a, 0xe5);
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error) = 0;
};

// Completion of SetPermissionState. Reading the list of settings again before this call may still
// give the old state.
struct ICoreWebView2SetPermissionStateCompletedHandler : IUnknown {
  SHELL_WV2_IID(0xfc77fb30, 0x9c9e, 0x4076, 0xb8, 0xc7, 0x76, 0x44, 0xa7, 0x03, 0xca, 0x1b);
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error) = 0;
};

// Delivers the list asked for with GetNonDefaultPermissionSettings. `view` is usable only if
// `error` reports success, and it needs an added reference if it is read after Invoke.
struct ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler : IUnknown {
  SHELL_WV2_IID(0x38274481, 0xa15c, 0x4563, 0x94, 0xcf, 0x99, 0x0e, 0xdc, 0x9a, 0xeb, 0x95);
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error,
                                           ICoreWebView2PermissionSettingCollectionView* view) = 0;
};

// --- The options object (implemented by this program) -------------------------------------------

struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Here the roles are reversed: the program implements the object and the runtime calls it. All
  // eight methods therefore need a working body, in this order, even those the program itself has
  // no use for; a placeholder would be called for real.
  SHELL_WV2_IID(0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5);
  // The runtime takes over the returned text and frees it with CoTaskMemFree, so an implementation
  // must return a fresh copy made with CoTaskMemAlloc and not a pointer into its own string. The
  // same holds for the other two string getters.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // Names the oldest runtime version the program can work with. Creation of the environment fails
  // with an older one, so this text has a say in whether the program starts at all.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // Slots 9 and 10. A BOOL is four bytes wide; writing a C++ bool through this pointer would leave
  // the other three undefined.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// --- The runtime's objects ----------------------------------------------------------------------

struct ICoreWebView2Environment : IUnknown {
  SHELL_WV2_IID(0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc);
  // IUnknown takes slots 0 to 2, so the first method of each interface derived directly from it is
  // slot 3. The success of this call means only that creation has begun; the controller or the
  // error comes to `handler`.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // The returned response carries a reference that the caller releases. It is then passed to
  // put_Response of the request's arguments, and the stream has to stay readable after that, since
  // the body is read later.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

// ICoreWebView2Environment2 .. ICoreWebView2Environment8: slots 5 to 18, none called.
struct ICoreWebView2Environment8 : ICoreWebView2Environment {
  // Fourteen fillers bring the count from 5 (three of IUnknown and two of the environment) to 19,
  // the slot of the next method in use. Leaving one out would shift CreateContextMenuItem to slot
  // 18 and call a different method with the wrong arguments.
  SHELL_WV2_SLOT(5);
  SHELL_WV2_SLOT(6);
  SHELL_WV2_SLOT(7);
  SHELL_WV2_SLOT(8);
  SHELL_WV2_SLOT(9);
  SHELL_WV2_SLOT(10);
  SHELL_WV2_SLOT(11);
  SHELL_WV2_SLOT(12);
  SHELL_WV2_SLOT(13);
  SHELL_WV2_SLOT(14);
  SHELL_WV2_SLOT(15);
  SHELL_WV2_SLOT(16);
  SHELL_WV2_SLOT(17);
  SHELL_WV2_SLOT(18);
};

struct ICoreWebView2Environment9 : ICoreWebView2Environment8 {
  // Obtain this interface by QueryInterface with the ID and not by a cast. A runtime too old for
  // it answers E_NOINTERFACE, and the caller then has to go on without items of its own in the
  // menu.
  SHELL_WV2_IID(0xf06f41bf, 0x4b5a, 0x49d8, 0xb9, 0xf6, 0xfa, 0x16, 0xcd, 0x29, 0xf2, 0x74);
  // A command item of the host's own, with no icon (a null stream).
  virtual HRESULT STDMETHODCALLTYPE
  CreateContextMenuItem(LPCWSTR label, IStream* icon, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                        ICoreWebView2ContextMenuItem** item) = 0;  // 19
};

struct ICoreWebView2Controller : IUnknown {
  SHELL_WV2_IID(0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f);
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;  // 3
  // Showing or hiding the host window does not do this by itself: the web view keeps its own
  // visibility, which has to be set along with the window's.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;      // 5
  // The rectangle is in the parent window's client coordinates and is passed by value. The web
  // view does not follow its parent's size, so it has to be set again when the client area
  // changes.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;       // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) = 0;  // 7
  // A factor and not a percentage: 1.0 is 100 %, 1.5 is 150 %. The user can also change it with
  // Ctrl and the wheel while put_IsZoomControlEnabled allows it, and no change event is declared
  // here to report that.
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) = 0;   // 8
  SHELL_WV2_SLOT(9);                                                   // add_ZoomFactorChanged
  SHELL_WV2_SLOT(10);                                                  // remove_ZoomFactorChanged
  SHELL_WV2_SLOT(11);                                                  // SetBoundsAndZoomFactor
  // Giving the host window the focus does not by itself put it into the page, whose content lives
  // in another process; this call passes it on.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
  SHELL_WV2_SLOT(13);  // add_MoveFocusRequested
  SHELL_WV2_SLOT(14);  // remove_MoveFocusRequested
  SHELL_WV2_SLOT(15);  // add_GotFocus
  SHELL_WV2_SLOT(16);  // remove_GotFocus
  SHELL_WV2_SLOT(17);  // add_LostFocus
  SHELL_WV2_SLOT(18);  // remove_LostFocus
  virtual HRESULT STDMETHODCALLTYPE
  add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                            EventRegistrationToken* token) = 0;  // 19
  // Slot 20. Takes the token that add_AcceleratorKeyPressed filled; a token from another event
  // does not belong here although its type is the same.
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  SHELL_WV2_SLOT(21);                                                         // get_ParentWindow
  SHELL_WV2_SLOT(22);                                                         // put_ParentWindow
  // Needed when the top-level window moves without changing size: put_Bounds has nothing new to
  // say then, yet the page's menus, drop-down lists and other pop-ups are placed by screen
  // position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
  // Ends the web view at once; releasing the last reference is the less predictable way. After it,
  // calls to the controller and its web view fail, so state shared with handlers should be
  // detached first.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                              // 24
  // Gives out an added reference that the caller must release. The controller owns the place and
  // size, while this object owns the page, which is why both are kept.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;  // 25
};

struct ICoreWebView2Settings : IUnknown {
  // Nine settings with a getter and a setter each fill slots 3 to 20, so ICoreWebView2Settings2
  // continues at 21. The runtime applies a changed setting from the next navigation, which is why
  // settings belong before the first Navigate.
  SHELL_WV2_IID(0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00);
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;  // 5
  // The page bridge depends on this in both directions: with it off, no WebMessageReceived event
  // comes and PostWebMessageAsString has no effect on the page.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  // A later addition to the settings object, reached by QueryInterface from the basic one. Because
  // each version derives from the one before, a pointer to this type can call the earlier settings
  // too.
  SHELL_WV2_IID(0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a);
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;  // 22
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  SHELL_WV2_IID(0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba);
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;  // 23
  // Concerns the browser's own shortcuts, such as reload, find and print. Editing keys like copy
  // and paste keep working when it is off.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;   // 24
};

struct ICoreWebView2 : IUnknown {
  SHELL_WV2_IID(0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e);
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  // The returned text is allocated for the caller, who frees it with CoTaskMemFree; that applies
  // to the LPWSTR out-parameters of the runtime's objects below as well. It is the address of the
  // top-level document now, which may be newer than the one that caused the event being handled.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  // Returns once the navigation is queued. A success here says nothing about the page; that comes
  // with NavigationStarting, ContentLoading and NavigationCompleted, in this order.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  SHELL_WV2_SLOT(6);  // NavigateToString
  // Slot 7. Navigations started by the host's own Navigate raise this event too, so a guard that
  // refuses foreign addresses also judges the host's pages.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(
      ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  SHELL_WV2_SLOT(11);  // add_SourceChanged
  SHELL_WV2_SLOT(12);  // remove_SourceChanged
  SHELL_WV2_SLOT(13);  // add_HistoryChanged
  SHELL_WV2_SLOT(14);  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // Slot 17. It shares its handler type with slot 7, so mixing up the two add_ methods compiles
  // without a warning.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // 18
  SHELL_WV2_SLOT(19);                                                // add_FrameNavigationCompleted
  SHELL_WV2_SLOT(20);  // remove_FrameNavigationCompleted
  SHELL_WV2_SLOT(21);  // add_ScriptDialogOpening
  SHELL_WV2_SLOT(22);  // remove_ScriptDialogOpening
  SHELL_WV2_SLOT(23);  // add_PermissionRequested
  SHELL_WV2_SLOT(24);  // remove_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
      ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The script runs in each new document before the page's own scripts, in frames as well as at
  // the top. It must therefore find out for itself where it runs if it is meant for one kind of
  // document only.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  SHELL_WV2_SLOT(28);  // RemoveScriptToExecuteOnDocumentCreated
  // Runs the script in whatever top-level document is there when the call arrives, which need not
  // be the one the caller had in mind if a navigation is under way.
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  SHELL_WV2_SLOT(30);  // CapturePreview
  SHELL_WV2_SLOT(31);  // Reload
  SHELL_WV2_SLOT(32);  // PostWebMessageAsJson
  // web_state::post uses this for target 0, after its check of the generation. The text ends at
  // the first null character, and it goes to the top-level document only; a frame is reached
  // through its own object.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;  // 33
  // Slot 34. One page's messages can arrive while an earlier one is still being worked on
  // elsewhere, so the handler has to identify the sending document for each message.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  SHELL_WV2_SLOT(36);  // CallDevToolsProtocolMethod
  SHELL_WV2_SLOT(37);  // get_BrowserProcessId
  SHELL_WV2_SLOT(38);  // get_CanGoBack
  SHELL_WV2_SLOT(39);  // get_CanGoForward
  SHELL_WV2_SLOT(40);  // GoBack
  SHELL_WV2_SLOT(41);  // GoForward
  SHELL_WV2_SLOT(42);  // GetDevToolsProtocolEventReceiver
  SHELL_WV2_SLOT(43);  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;  // 48
  SHELL_WV2_SLOT(49);                                                      // AddHostObjectToScript
  SHELL_WV2_SLOT(50);                                          // RemoveHostObjectFromScript
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;  // 51
  // Slots 52 to 54 work together: the event reports a change and the getter says whether an
  // element is in full screen now. The runtime fills only its own bounds, so making the window
  // cover the monitor is the host's work.
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;  // 52
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;            // 53
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;  // 54
  // Slot 55. It does nothing without a filter from slot 57 or its wider form in ICoreWebView2_22,
  // and the handler must be in place before the first request it should answer.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;  // 57
  // Filters are identified by their values, not by a token: removal needs the same address pattern
  // and the same context as the call that added the filter.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;  // 58
  SHELL_WV2_SLOT(59);                                               // add_WindowCloseRequested
  SHELL_WV2_SLOT(60);                                               // remove_WindowCloseRequested
};

// ICoreWebView2_2 .. ICoreWebView2_3: slots 61 to 72, none called.
struct ICoreWebView2_3 : ICoreWebView2 {
  // Twelve fillers lead from slot 60 to slot 73, the first of ICoreWebView2_4. The struct stands
  // for two runtime versions at once and has no ID of its own.
  SHELL_WV2_SLOT(61);
  SHELL_WV2_SLOT(62);
  SHELL_WV2_SLOT(63);
  SHELL_WV2_SLOT(64);
  SHELL_WV2_SLOT(65);
  SHELL_WV2_SLOT(66);
  SHELL_WV2_SLOT(67);
  SHELL_WV2_SLOT(68);
  SHELL_WV2_SLOT(69);
  SHELL_WV2_SLOT(70);
  SHELL_WV2_SLOT(71);
  SHELL_WV2_SLOT(72);
};

struct ICoreWebView2_4 : ICoreWebView2_3 {
  SHELL_WV2_IID(0x20d02d59, 0x6df2, 0x42dc, 0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02);
  // Frames that existed before the handler was added are not reported afterwards, so it belongs in
  // the web view's set-up, ahead of the first navigation.
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;    // 73
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;  // 74
  SHELL_WV2_SLOT(75);  // add_DownloadStarting
  SHELL_WV2_SLOT(76);  // remove_DownloadStarting
};

// ICoreWebView2_5 .. ICoreWebView2_10: slots 77 to 98, none called.
struct ICoreWebView2_10 : ICoreWebView2_4 {
  // These 22 fillers cover slots 77 to 98. They assume the full length of ICoreWebView2_4,
  // including its two placeholders for downloads, which is why those are declared although nothing
  // calls them.
  SHELL_WV2_SLOT(77);
  SHELL_WV2_SLOT(78);
  SHELL_WV2_SLOT(79);
  SHELL_WV2_SLOT(80);
  SHELL_WV2_SLOT(81);
  SHELL_WV2_SLOT(82);
  SHELL_WV2_SLOT(83);
  SHELL_WV2_SLOT(84);
  SHELL_WV2_SLOT(85);
  SHELL_WV2_SLOT(86);
  SHELL_WV2_SLOT(87);
  SHELL_WV2_SLOT(88);
  SHELL_WV2_SLOT(89);
  SHELL_WV2_SLOT(90);
  SHELL_WV2_SLOT(91);
  SHELL_WV2_SLOT(92);
  SHELL_WV2_SLOT(93);
  SHELL_WV2_SLOT(94);
  SHELL_WV2_SLOT(95);
  SHELL_WV2_SLOT(96);
  SHELL_WV2_SLOT(97);
  SHELL_WV2_SLOT(98);
};

struct ICoreWebView2_11 : ICoreWebView2_10 {
  // Being able to get ICoreWebView2_4 does not imply this interface: each version has to be asked
  // for by its own ID, and a runtime may stop in between.
  SHELL_WV2_IID(0x0be78e56, 0xc193, 0x4051, 0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb);
  SHELL_WV2_SLOT(99);  // CallDevToolsProtocolMethodForSession
  virtual HRESULT STDMETHODCALLTYPE
  add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                           EventRegistrationToken* token) = 0;  // 100
  virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) = 0;
};

// ICoreWebView2_12: slots 102 to 104, none called.
struct ICoreWebView2_12 : ICoreWebView2_11 {
  SHELL_WV2_SLOT(102);
  SHELL_WV2_SLOT(103);
  SHELL_WV2_SLOT(104);
};

struct ICoreWebView2Profile;
struct ICoreWebView2_13 : ICoreWebView2_12 {
  SHELL_WV2_IID(0xf75f09a8, 0x667e, 0x4983, 0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84);
  // Gives an added reference to the profile, which the web views of one profile share. What is
  // cleared or permitted through it therefore takes effect beyond the window it was fetched from.
  virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) = 0;  // 105
};

// ICoreWebView2_14 .. ICoreWebView2_18: slots 106 to 118, none called.
struct ICoreWebView2_18 : ICoreWebView2_13 {
  SHELL_WV2_SLOT(106);
  SHELL_WV2_SLOT(107);
  SHELL_WV2_SLOT(108);
  SHELL_WV2_SLOT(109);
  SHELL_WV2_SLOT(110);
  SHELL_WV2_SLOT(111);
  SHELL_WV2_SLOT(112);
  SHELL_WV2_SLOT(113);
  SHELL_WV2_SLOT(114);
  SHELL_WV2_SLOT(115);
  SHELL_WV2_SLOT(116);
  SHELL_WV2_SLOT(117);
  SHELL_WV2_SLOT(118);
};

struct ICoreWebView2_19 : ICoreWebView2_18 {
  // 105 is the last slot before the fillers, and 13 of them (106 to 118) lead up to 119 here.
  SHELL_WV2_IID(0x6921f954, 0x79b0, 0x437f, 0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68);
  virtual HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) = 0;  // 119
  virtual HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) = 0;  // 120
};

// ICoreWebView2_20 .. ICoreWebView2_21: slots 121 and 122, none called.
struct ICoreWebView2_21 : ICoreWebView2_19 {
  SHELL_WV2_SLOT(121);  // get_FrameId
  SHELL_WV2_SLOT(122);  // ExecuteScriptWithResult
};

struct ICoreWebView2_22 : ICoreWebView2_21 {
  // The newest interface of this chain, so its slots depend on each declaration above it: one
  // method added or left out anywhere between ICoreWebView2 and here moves slots 123 and 124.
  SHELL_WV2_IID(0xdb75dfc7, 0xa857, 0x4632, 0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a);
  // Beside the context, `kinds` states where a request may come from, such as documents and
  // workers. Where this interface is missing, the two-argument filter in slot 57 is what remains.
  // Removal takes the same three values.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) = 0;  // 123
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) = 0;  // 124
};

struct ICoreWebView2Frame : IUnknown {
  SHELL_WV2_IID(0xf1131a5e, 0x9ba9, 0x11eb, 0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);
  SHELL_WV2_SLOT(3);  // get_Name
  SHELL_WV2_SLOT(4);  // add_NameChanged
  SHELL_WV2_SLOT(5);  // remove_NameChanged
  SHELL_WV2_SLOT(6);  // AddHostObjectToScriptWithOrigins
  SHELL_WV2_SLOT(7);  // RemoveHostObjectFromScript
  // The event to use for dropping what is held for a frame. IsDestroyed answers the same question
  // on demand, for code that kept the frame object across an asynchronous step.
  virtual HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                                  EventRegistrationToken* token) = 0;    // 8
  virtual HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) = 0;                    // 10
};

struct ICoreWebView2Frame2 : ICoreWebView2Frame {
  // The basic frame interface has neither navigation events nor messages, so a frame whose object
  // does not offer this one cannot take part in the bridge.
  SHELL_WV2_IID(0x7a6a5834, 0xd185, 0x4dbf, 0xb6, 0x3f, 0x4a, 0x9b, 0xc4, 0x31, 0x07, 0xd4);
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2FrameContentLoadingEventHandler* handler,
                     EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  SHELL_WV2_SLOT(15);  // add_NavigationCompleted
  SHELL_WV2_SLOT(16);  // remove_NavigationCompleted
  SHELL_WV2_SLOT(17);  // add_DOMContentLoaded
  SHELL_WV2_SLOT(18);  // remove_DOMContentLoaded
  SHELL_WV2_SLOT(19);  // ExecuteScript
  SHELL_WV2_SLOT(20);  // PostWebMessageAsJson
  // The way web_state::post answers a target that has a frame. It is slot 21 here and slot 33 on
  // the web view; the like-named methods are unrelated in the vtable, so the pointer's static type
  // decides which is called.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 22
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
};

// ICoreWebView2Frame3 .. ICoreWebView2Frame6: slots 24 to 29, none called.
struct ICoreWebView2Frame6 : ICoreWebView2Frame2 {
  SHELL_WV2_SLOT(24);
  SHELL_WV2_SLOT(25);
  SHELL_WV2_SLOT(26);
  SHELL_WV2_SLOT(27);
  SHELL_WV2_SLOT(28);
  SHELL_WV2_SLOT(29);
};

struct ICoreWebView2Frame7 : ICoreWebView2Frame6 {
  // Adds reports of frames inside frames. Without it, only the direct children of the top-level
  // document become known, and a deeper frame's messages have no handler.
  SHELL_WV2_IID(0x3598cfa2, 0xd85d, 0x5a9f, 0x92, 0x28, 0x4d, 0xde, 0x1f, 0x59, 0xec, 0x64);
  virtual HRESULT STDMETHODCALLTYPE
  add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler* handler,
                   EventRegistrationToken* token) = 0;                                      // 30
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;  // 31
};

// --- The profile (SDK 1.0.1210: ICoreWebView2_13; 1.0.1661: ICoreWebView2Profile4) -------------

struct ICoreWebView2Profile : IUnknown {
  SHELL_WV2_IID(0x79110ad3, 0xcd5d, 0x4373, 0x8b, 0xc3, 0xc6, 0x06, 0x58, 0xf1, 0x7a, 0x5f);
  // The basic profile interface is declared for its length alone: none of its seven methods is
  // called, but they put ClearBrowsingData at slot 10.
  SHELL_WV2_SLOT(3);  // get_ProfileName
  SHELL_WV2_SLOT(4);  // get_IsInPrivateModeEnabled
  SHELL_WV2_SLOT(5);  // get_ProfilePath
  SHELL_WV2_SLOT(6);  // get_DefaultDownloadFolderPath
  SHELL_WV2_SLOT(7);  // put_DefaultDownloadFolderPath
  SHELL_WV2_SLOT(8);  // get_PreferredColorScheme
  SHELL_WV2_SLOT(9);  // put_PreferredColorScheme
};

struct ICoreWebView2Profile2 : ICoreWebView2Profile {
  SHELL_WV2_IID(0xfa740d4b, 0x5eae, 0x4344, 0xa8, 0xad, 0x74, 0xbe, 0x31, 0x92, 0x53, 0x97);
  // `kinds` is a mask, and the call covers the whole profile, not one site or one window. Pages
  // already open keep running with what they have in memory, so they have to be loaded again to
  // start afresh.
  virtual HRESULT STDMETHODCALLTYPE
  ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                    ICoreWebView2ClearBrowsingDataCompletedHandler* handler) = 0;  // 10
  SHELL_WV2_SLOT(11);  // ClearBrowsingDataInTimeRange
  SHELL_WV2_SLOT(12);  // ClearBrowsingDataAll
};

// ICoreWebView2Profile3: slots 13 and 14 (the tracking prevention level), none called.
struct ICoreWebView2Profile3 : ICoreWebView2Profile2 {
  SHELL_WV2_SLOT(13);
  SHELL_WV2_SLOT(14);
};

struct ICoreWebView2Profile4 : ICoreWebView2Profile3 {
  SHELL_WV2_IID(0x8f4ae680, 0x192e, 0x4ec8, 0x83, 0x3a, 0x21, 0xcf, 0xad, 0xae, 0xf6, 0x28);
  // `origin` is "<scheme>://<host>[:<port>]"; the runtime ignores a path after it.
  virtual HRESULT STDMETHODCALLTYPE SetPermissionState(
      COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin, COREWEBVIEW2_PERMISSION_STATE state,
      ICoreWebView2SetPermissionStateCompletedHandler* handler) = 0;  // 15
  // Lists only sites whose state differs from the default. A site set back to
  // permission_state_default drops out of the next list, and an empty list is a normal result, not
  // an error.
  virtual HRESULT STDMETHODCALLTYPE GetNonDefaultPermissionSettings(
      ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler* handler) = 0;  // 16
};

struct ICoreWebView2PermissionSetting : IUnknown {
  SHELL_WV2_IID(0x792b6eca, 0x5576, 0x421c, 0x91, 0x19, 0x74, 0xeb, 0xb3, 0xa4, 0xff, 0xb3);
  // Slot 3; the state is slot 5. Kind, origin and state together form one setting, so the same
  // origin can turn up in several entries, once for each kind.
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionOrigin(LPWSTR* origin) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_PermissionState(COREWEBVIEW2_PERMISSION_STATE* state) = 0;
};

struct ICoreWebView2PermissionSettingCollectionView : IUnknown {
  SHELL_WV2_IID(0xf5596f62, 0x3de5, 0x47b1, 0x91, 0xe8, 0xa4, 0x10, 0x4b, 0x59, 0x6b, 0x96);
  // The index runs from 0 to get_Count minus 1. Here the value comes before the count, while the
  // other two collections in this header have the count first; that order is the ABI's and must
  // not be made uniform.
  virtual HRESULT STDMETHODCALLTYPE
  GetValueAtIndex(UINT32 index, ICoreWebView2PermissionSetting** setting) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;               // 4
};

// --- The page's context menu (SDK 1.0.1189: ICoreWebView2_11) -----------------------------------

struct ICoreWebView2ContextMenuItem : IUnknown {
  SHELL_WV2_IID(0x7aed49e3, 0xa93f, 0x497a, 0x81, 0x1c, 0x74, 0x9c, 0x6b, 0x6b, 0x6c, 0x65);
  SHELL_WV2_SLOT(3);   // get_Name
  SHELL_WV2_SLOT(4);   // get_Label
  SHELL_WV2_SLOT(5);   // get_CommandId
  SHELL_WV2_SLOT(6);   // get_ShortcutKeyDescription
  SHELL_WV2_SLOT(7);   // get_Icon
  SHELL_WV2_SLOT(8);   // get_Kind
  SHELL_WV2_SLOT(9);   // put_IsEnabled
  SHELL_WV2_SLOT(10);  // get_IsEnabled
  SHELL_WV2_SLOT(11);  // put_IsChecked
  SHELL_WV2_SLOT(12);  // get_IsChecked
  SHELL_WV2_SLOT(13);  // get_Children
  // The handler belongs to this item object and not to the menu as a whole, so each item of the
  // host's own needs a handler added to it.
  virtual HRESULT STDMETHODCALLTYPE
  add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken token) = 0;
};

struct ICoreWebView2ContextMenuItemCollection : IUnknown {
  SHELL_WV2_IID(0xf562a2f5, 0xc415, 0x45cf, 0xb9, 0x09, 0xd4, 0xb7, 0xc1, 0xe2, 0x76, 0xd3);
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;  // 3
  SHELL_WV2_SLOT(4);                                               // GetValueAtIndex
  SHELL_WV2_SLOT(5);                                               // RemoveValueAtIndex
  // Slot 6. An index equal to get_Count appends: with five items, 0 puts the new one at the top
  // and 5 at the end.
  virtual HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index,
                                                       ICoreWebView2ContextMenuItem* item) = 0;
};

struct ICoreWebView2ContextMenuRequestedEventArgs : IUnknown {
  SHELL_WV2_IID(0xa1d309ee, 0xc03f, 0x11eb, 0x85, 0x29, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);
  // Hands out the collection the menu is built from, so an item inserted into it during the event
  // needs no further call to appear.
  virtual HRESULT STDMETHODCALLTYPE
  get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) = 0;  // 3
};

// --- Event arguments and small objects ----------------------------------------------------------

struct ICoreWebView2FrameCreatedEventArgs : IUnknown {
  SHELL_WV2_IID(0x4d6e7b5e, 0x9baa, 0x11eb, 0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03);
  virtual HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) = 0;  // 3
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  // The runtime implements this object and the program only calls it, so the declaration may end
  // with the last slot in use. The interfaces that the program implements itself have no such
  // freedom.
  SHELL_WV2_IID(0x9f760f8a, 0xfb79, 0x42be, 0x99, 0x90, 0x7b, 0x56, 0x90, 0x0f, 0xa9, 0xc7);
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) = 0;  // 3
  // A virtual-key code without any state of Ctrl, Shift or Alt; those have to be read separately,
  // for example with GetKeyState.
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;                            // 4
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  SHELL_WV2_IID(0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca);
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;  // 3
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  SHELL_WV2_IID(0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49);
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;          // 3
  SHELL_WV2_SLOT(4);                                                   // get_IsUserInitiated
  SHELL_WV2_SLOT(5);                                                   // get_IsRedirected
  SHELL_WV2_SLOT(6);                                                   // get_RequestHeaders
  SHELL_WV2_SLOT(7);                                                   // get_Cancel
  // Takes effect only if set before the handler returns. Leaving it alone lets the navigation
  // proceed, so a guard that fails to read the address has to decide on purpose whether to cancel.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;       // 8
  // The same number comes back in the content-loading arguments, which ties a new document to the
  // navigation that was allowed earlier, even when another one has started in between.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;  // 9
};

struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
  SHELL_WV2_IID(0x0c8a1275, 0x9b6b, 0x4901, 0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e);
  // True when the runtime shows an error page of its own in place of the document asked for. The
  // address can still look like the wanted page's, so it alone does not prove that the page has
  // loaded.
  virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) = 0;     // 3
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;  // 4
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  SHELL_WV2_IID(0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49);
  // The engine fills this in and the page's script cannot choose it. That is why on_message builds
  // the sender's origin from here and not from anything in the message text; if the call fails,
  // the address stays empty and the origin becomes "null".
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;                // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;      // 4
  // Fails when the page posted something other than a string. engine_message::take turns that into
  // false, and on_message then drops the message without an answer.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;  // 5
};

// The objects that a page posted along with a message (postMessageWithAdditionalObjects), such as
// the File objects of a drop. SDK 1.0.1774.30; not in the facts table: from the platform's
// reference.
struct ICoreWebView2ObjectCollectionView;
struct ICoreWebView2WebMessageReceivedEventArgs2 : ICoreWebView2WebMessageReceivedEventArgs {
  // Reached by QueryInterface from the event's arguments; a runtime without it delivers the
  // message text but no objects. A plain cast would call past the end of an older object's vtable.
  SHELL_WV2_IID(0x06fc7ab7, 0xc90c, 0x4297, 0x93, 0x89, 0x33, 0xca, 0x01, 0xcf, 0x6d, 0x5e);
  virtual HRESULT STDMETHODCALLTYPE
  get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) = 0;  // 6
};

struct ICoreWebView2ObjectCollectionView : IUnknown {
  SHELL_WV2_IID(0x0f36fd87, 0x4f69, 0x4415, 0x98, 0xda, 0x88, 0x8f, 0x89, 0xfb, 0x9a, 0x33);
  // Entries can be objects of different types. Ask each one that is not null for ICoreWebView2File
  // by its ID, and skip those that refuse.
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT* value) = 0;  // 3
  // An entry may be null.
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, IUnknown** value) = 0;  // 4
};

// A file that a page handed over: its path on this computer (freed with CoTaskMemFree).
struct ICoreWebView2File : IUnknown {
  SHELL_WV2_IID(0xf2c19559, 0x6bc1, 0x4583, 0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec);
  virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* value) = 0;  // 3
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  SHELL_WV2_IID(0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5);
  // The full address, including a query if there is one, so looking up a built-in resource by its
  // path means taking the address apart first.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;        // 3
  SHELL_WV2_SLOT(4);                                                 // put_Uri
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  SHELL_WV2_IID(0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a);
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  SHELL_WV2_SLOT(4);  // get_Response
  // Slot 5. The response made by CreateWebResourceResponse replaces the network request; for a
  // host name that cannot be resolved, a request left without one fails.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  SHELL_WV2_SLOT(6);  // GetDeferral
  virtual HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;  // 7
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  SHELL_WV2_IID(0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9);
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;       // 3
  SHELL_WV2_SLOT(4);                                                // put_NewWindow
  SHELL_WV2_SLOT(5);                                                // get_NewWindow
  // TRUE tells the runtime that the host has dealt with the request, so it opens no window of its
  // own. Without it, a pop-up window appears outside the engine's window table, whatever else the
  // handler did with the address.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

// --- The shell's taskbar (not WebView2's) ------------------------------------------------------

// The taskbar list object of the shell (explorerframe.dll), CLSID_TaskbarList, made in process.
inline constexpr GUID taskbar_list_clsid{
    0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

// ITaskbarList (slots 3 to 7), ITaskbarList2 (8) and ITaskbarList3 (9 to 20), from the platform's
// reference; the back end calls HrInit and SetOverlayIcon.
struct ITaskbarList3 : IUnknown {
  SHELL_WV2_IID(0xea1afb91, 0x9e28, 0x4b86, 0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf);
  // Must succeed once on a new object before any other method is used. If it fails, the object is
  // of no use and the window simply goes without an overlay.
  virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;  // 3
  SHELL_WV2_SLOT(4);                               // AddTab
  SHELL_WV2_SLOT(5);                               // DeleteTab
  SHELL_WV2_SLOT(6);                               // ActivateTab
  SHELL_WV2_SLOT(7);                               // SetActiveAlt
  SHELL_WV2_SLOT(8);                               // MarkFullscreenWindow
  SHELL_WV2_SLOT(9);                               // SetProgressValue
  SHELL_WV2_SLOT(10);                              // SetProgressState
  SHELL_WV2_SLOT(11);                              // RegisterTab
  SHELL_WV2_SLOT(12);                              // UnregisterTab
  SHELL_WV2_SLOT(13);                              // SetTabOrder
  SHELL_WV2_SLOT(14);                              // SetTabActive
  SHELL_WV2_SLOT(15);                              // ThumbBarAddButtons
  SHELL_WV2_SLOT(16);                              // ThumbBarUpdateButtons
  SHELL_WV2_SLOT(17);                              // ThumbBarSetImageList
  // A null icon removes the overlay. The shell copies the icon: the caller keeps and frees its own.
  virtual HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon,
                                                   LPCWSTR description) = 0;  // 18
  SHELL_WV2_SLOT(19);                                                         // SetThumbnailTooltip
  SHELL_WV2_SLOT(20);                                                         // SetThumbnailClip
};

#undef SHELL_WV2_SLOT
#undef SHELL_WV2_IID

// --- Entry points -------------------------------------------------------------------------------

// WebView2Loader.dll:
//   HRESULT CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder, userDataFolder,
//       environmentOptions, environmentCreatedHandler)
//   HRESULT GetAvailableCoreWebView2BrowserVersionString(browserExecutableFolder, versionInfo)
inline constexpr const char* create_environment_export = "CreateCoreWebView2EnvironmentWithOptions";
// Kept as narrow text because GetProcAddress takes export names that way. With a null folder the
// function looks for the installed runtime, so a failure or an empty version is how its absence
// shows; the version text is freed with CoTaskMemFree.
inline constexpr const char* browser_version_export =
    "GetAvailableCoreWebView2BrowserVersionString";
using create_environment_fn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using browser_version_fn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

// The installed runtime's EBWebView\x64\EmbeddedBrowserWebView.dll, which the platform's loader
// itself calls: (check for a running instance, runtime kind 0 = installed, user data folder,
// options, handler).
inline constexpr const char* runtime_create_environment_export =
    "CreateWebViewEnvironmentWithOptionsInternal";
using runtime_create_environment_fn = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace shell::wv2::com
