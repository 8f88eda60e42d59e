/* The test side of the WebView2 runtime double (fake_webview2.cc). A test configures the double,
 * lets the host under test create its web view, plays page events and reads back the record of
 * what the host asked for: one line per call, such as "Navigate http://app.invalid/index.html",
 * "post top 1\\n{...}" (a posted message, its line breaks written as a backslash and "n"),
 * "UNEXPECTED CoreWebView2 slot 42", or "QueryInterface CoreWebView2 {...} refused" (the web view,
 * its settings and a permission request's arguments note the interfaces asked of them that the
 * double lacks). */
#ifndef FAKE_WEBVIEW2_H
#define FAKE_WEBVIEW2_H

#include <windows.h>

#ifdef FAKE_WEBVIEW2_BUILD
#define FAKE_API __declspec(dllexport)
#else
#define FAKE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What the double plays: a runtime without some interfaces, or failures of creation. */
enum {
  FAKE_NO_RUNTIME = 1,   /* GetAvailableCoreWebView2BrowserVersionString finds none */
  FAKE_NO_WEBVIEW4 = 2,  /* no ICoreWebView2_4: no FrameCreated */
  FAKE_NO_WEBVIEW22 = 4, /* no ICoreWebView2_22: the filter without request source kinds */
  FAKE_NO_FRAME2 = 8,    /* frames without messages, content and navigation events */
  FAKE_NO_FRAME7 = 16,   /* frames without child-frame events */
  FAKE_NO_SETTINGS3 = 32,
  FAKE_NO_MESSAGE_ARGS2 = 64, /* message arguments without the objects posted along */
  FAKE_NO_PROFILE4 = 128,     /* a profile without the permission calls (an older runtime) */
  FAKE_NO_WEBVIEW19 = 256     /* no ICoreWebView2_19: no memory usage target */
};

typedef struct fake_config {
  int flags;
  HRESULT environment_call_result; /* returned by the create call itself */
  HRESULT environment_result;      /* handed to the environment completion */
  HRESULT controller_result;       /* handed to the controller completion */
  HRESULT script_result;           /* handed to each script's completion */
} fake_config;

FAKE_API void fake_configure(const fake_config* config);
FAKE_API void fake_clear_log(void);
/* Copies the record (lines ending in "\n") into out; returns the size it needs. */
FAKE_API int fake_log(char* out, int size);
FAKE_API int fake_unexpected_calls(void);

/* Page events. Frame 0 is the top-level document. Each returns -1 when there is no web view. */
FAKE_API int fake_navigation_starting(int frame_id, const wchar_t* uri); /* 1: cancelled */
FAKE_API int fake_commit(int frame_id, const wchar_t* uri);              /* ContentLoading */
/* The top-level document's Source changes (a navigation committed) before its ContentLoading. */
FAKE_API int fake_source_changed(const wchar_t* uri);
FAKE_API int fake_navigation_completed(void);
/* The top-level document's title is now `title` (get_DocumentTitle): DocumentTitleChanged.
 * Returns how many handlers are registered. */
FAKE_API int fake_title_changed(const wchar_t* title);
FAKE_API int fake_web_message(int frame_id, const wchar_t* source, const wchar_t* text,
                              int is_string);
/* A string message posted with File objects of the given paths along (a null path: a null
 * entry), as postMessageWithAdditionalObjects does. */
FAKE_API int fake_web_message_with_files(int frame_id, const wchar_t* source, const wchar_t* text,
                                         const wchar_t* const* paths, int count);
FAKE_API int fake_create_frame(int parent_id); /* returns the new frame's id */
FAKE_API int fake_destroy_frame(int frame_id);
/* "<status> <reason>\n<headers>\n\n<body>", or "none" when the host gave no response. */
FAKE_API int fake_resource_request(const wchar_t* uri, int context, char* out, int size);
FAKE_API int fake_new_window(const wchar_t* uri); /* 1: handled */
/* A settings switch by its name ("AreBrowserAcceleratorKeysEnabled"): 1 on, 0 off, -1 when the
 * host never set it (the runtime's default stays) or the name is unknown. */
FAKE_API int fake_setting(const char* name);
/* A page asks for a permission (COREWEBVIEW2_PERMISSION_KIND: 1 microphone, 2 camera,
 * 3 geolocation, 4 notifications, 6 clipboard read, ...), within the user's gesture or without
 * one (IsUserInitiated). Returns the state that the handlers left: 0 the runtime's default (it
 * asks the user), 1 allowed, 2 refused. */
FAKE_API int fake_permission_requested(const wchar_t* uri, int kind, int user_initiated);
/* A process of the engine fails: ProcessFailed with COREWEBVIEW2_PROCESS_FAILED_KIND `kind`
 * (0 browser process exited, 1 render process exited, 2 render process unresponsive, 3 a frame's
 * render process exited, 4 utility, 6 GPU, ...). After 0 the web view and its controller are
 * gone: the record says "browser process exited", and the page events reach the next web view
 * made. Returns how many handlers are registered, -1 when there is no web view. */
FAKE_API int fake_process_failed(int kind);
/* The page answers again: every ExecuteScript whose completion is still waiting completes with
 * S_OK. Returns how many did. */
FAKE_API int fake_page_answers(void);
/* The web view's MemoryUsageTargetLevel as the host last set it (0 normal, the runtime's
 * default, 1 low); -1 when there is no web view. Each put_MemoryUsageTargetLevel goes into the
 * record ("put_MemoryUsageTargetLevel low"). */
FAKE_API int fake_memory_usage_target_level(void);
/* The page's fullscreen element appears (1) or goes (0): ContainsFullScreenElementChanged.
 * Returns how many handlers are registered. */
FAKE_API int fake_fullscreen_element(int contains);

/* The user presses a key in the web view: AcceleratorKeyPressed with COREWEBVIEW2_KEY_EVENT_KIND
 * `kind` (0 key down, 1 key up, 2 system key down) and the virtual key. The modifiers are this
 * thread's key state (SetKeyboardState). Returns how many handlers are registered. */
FAKE_API int fake_accelerator_key(int kind, unsigned key);
/* The user asks for the page's context menu: ContextMenuRequested with the engine's items "Back"
 * and "Reload". Copies the labels of the menu as the host left it into out, one a line ("-" for a
 * separator); returns the size it needs. */
FAKE_API int fake_context_menu(char* out, int size);
/* The user picks the item labelled `label` of the last context menu: its CustomItemSelected.
 * Returns how many handlers it has, -1 when there is no such item. */
FAKE_API int fake_select_context_item(const wchar_t* label);
/* An answer the runtime keeps for a site (COREWEBVIEW2_PERMISSION_KIND `kind`, state 1 allow,
 * 2 deny), with its origin as the runtime writes it. The profile's SetPermissionState and
 * GetNonDefaultPermissionSettings ("SetPermissionState <kind> <origin> <state>",
 * "GetNonDefaultPermissionSettings") and ClearBrowsingData ("ClearBrowsingData <kinds in hex>")
 * go into the record and complete through the message loop. */
FAKE_API void fake_store_permission(const wchar_t* origin, int kind, int state);

#ifdef __cplusplus
}
#endif

#endif
