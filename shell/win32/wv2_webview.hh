// The web engine seam of the Win32 back end: Microsoft Edge WebView2, reached through
// WebView2Loader.dll in the executable's folder.
//
// What exists so far: finding the loader and its entry point, and telling when no WebView2
// Runtime is installed. Hosting pages (the environment, the controller, the built-in origin, page
// scripts and the bridge) goes into webview_host; until it is written, creating one fails with a
// clear error, so that start-up ends like any other failure to open a window.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/detail/engine_base.hh"
#include "shell/core/result.hh"
#include "shell/win32/wv2_com.hh"

namespace shell::wv2 {

inline constexpr const wchar_t* loader_dll = L"WebView2Loader.dll";

class webview2_loader {
 public:
  // Loads WebView2Loader.dll from `folder` by its full path, resolves
  // CreateCoreWebView2EnvironmentWithOptions and checks that a runtime is installed. The error
  // says which of the three is missing.
  static result<std::shared_ptr<const webview2_loader>> load(const std::filesystem::path& folder);

  ~webview2_loader();
  webview2_loader(const webview2_loader&) = delete;
  webview2_loader& operator=(const webview2_loader&) = delete;

  const std::wstring& runtime_version() const { return runtime_version_; }
  com::create_environment_fn create_environment() const { return create_environment_; }

 private:
  webview2_loader() = default;

  HMODULE module_ = nullptr;
  com::create_environment_fn create_environment_ = nullptr;
  std::wstring runtime_version_;
};

// One web view filling the client area of a top-level window: what the back end needs of the web
// engine for a window. Lives as long as its window; the window resizes it through
// fit(client area).
class webview_host {
 public:
  // Fails until pages are hosted: the error names what is missing from this build.
  static result<std::unique_ptr<webview_host>> create(std::shared_ptr<const webview2_loader> loader,
                                                      HWND window, const webview_options& options,
                                                      engine_host* host);

  virtual ~webview_host() = default;
  virtual void fit(const RECT& client_area) = 0;
  // Sends a text to the page worlds of every frame (the core page API's push channel).
  virtual void push_to_pages(std::string_view message) = 0;
  virtual result<void> toggle_devtools() = 0;
};

}  // namespace shell::wv2
