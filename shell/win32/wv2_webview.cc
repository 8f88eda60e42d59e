#include "shell/win32/wv2_webview.hh"

#include <objbase.h>

#include "shell/win32/wv2_text.hh"

namespace shell::wv2 {

result<std::shared_ptr<const webview2_loader>> webview2_loader::load(
    const std::filesystem::path& folder) {
  std::shared_ptr<webview2_loader> loader(new webview2_loader());
  std::filesystem::path dll = folder / loader_dll;
  // A full path: the loader is taken from beside the executable and from nowhere else.
  loader->module_ = LoadLibraryW(dll.c_str());
  if (!loader->module_)
    return fail(errc::platform, "the WebView2 loader " + narrow(dll.native()) +
                                    " could not be loaded: " + system_error_text(GetLastError()));

  loader->create_environment_ = reinterpret_cast<com::create_environment_fn>(
      reinterpret_cast<void*>(GetProcAddress(loader->module_, com::create_environment_export)));
  auto browser_version = reinterpret_cast<com::browser_version_fn>(
      reinterpret_cast<void*>(GetProcAddress(loader->module_, com::browser_version_export)));
  auto missing = [&](const char* name) {
    return fail(errc::platform,
                "the WebView2 loader " + narrow(dll.native()) + " does not export " + name);
  };
  if (!loader->create_environment_) return missing(com::create_environment_export);
  if (!browser_version) return missing(com::browser_version_export);

  LPWSTR version = nullptr;
  HRESULT hr = browser_version(nullptr, &version);
  if (version) {
    loader->runtime_version_ = version;
    CoTaskMemFree(version);
  }
  if (FAILED(hr) || loader->runtime_version_.empty())
    return fail(errc::platform, "no Microsoft Edge WebView2 Runtime is installed" +
                                    (FAILED(hr) ? ": " + system_error_text(static_cast<DWORD>(hr))
                                                : std::string()));
  return std::shared_ptr<const webview2_loader>(std::move(loader));
}

webview2_loader::~webview2_loader() {
  if (module_) FreeLibrary(module_);
}

result<std::unique_ptr<webview_host>> webview_host::create(
    std::shared_ptr<const webview2_loader> loader, HWND, const webview_options& options,
    engine_host*) {
  // To come: CreateCoreWebView2EnvironmentWithOptions(nullptr, options.data_dir, env_options,
  // handler), CreateCoreWebView2Controller(window), the page scripts, the built-in origin's
  // resource requests and the bridge, then navigation to the start page.
  return fail(errc::platform,
              "hosting pages in WebView2 is not part of this build yet (WebView2 Runtime " +
                  narrow(loader->runtime_version()) + " found; user data folder " +
                  narrow(options.data_dir.native()) + ")");
}

}  // namespace shell::wv2
