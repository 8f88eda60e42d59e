// Finding the WebView2 runtime: through WebView2Loader.dll beside the executable when it is there,
// otherwise as the platform's loader itself does it, from the runtime's client-state entries in
// the registry.
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/base/result.hh"
#include "shell/win32/wv2_com.hh"

namespace shell::wv2 {

inline constexpr const wchar_t* loader_dll = L"WebView2Loader.dll";
// The stable channel's client-state key and its value naming the installed runtime's folder.
inline constexpr const wchar_t* runtime_client_state_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const wchar_t* runtime_folder_value = L"EBWebView";
inline constexpr const wchar_t* runtime_dll_in_folder =
    L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

using runtime_version = std::array<unsigned, 4>;
// The oldest runtime that the platform's loader accepts.
inline constexpr runtime_version minimum_runtime_version{86, 0, 616, 0};

// "a.b.c.d" (anything after the fourth number ignored), or nothing.
std::optional<runtime_version> parse_runtime_version(std::wstring_view text);

// A runtime found, with what starts an environment on it. Keeps its DLL loaded.
class webview2_runtime {
 public:
  // WebView2Loader.dll in `loader_folder` when it exists there; otherwise the newest suitable
  // runtime named by the client-state entries (HKLM, then HKCU). The error says what is missing,
  // in words a user can act on.
  static result<std::shared_ptr<const webview2_runtime>> find(
      const std::filesystem::path& loader_folder);
  // The runtime named by the client-state entries alone.
  static result<std::shared_ptr<const webview2_runtime>> find_installed();

  ~webview2_runtime();
  webview2_runtime(const webview2_runtime&) = delete;
  webview2_runtime& operator=(const webview2_runtime&) = delete;

  // "a.b.c.d" of the runtime.
  const std::wstring& version() const { return version_; }
  // Where it was found: the loader DLL or the runtime's EmbeddedBrowserWebView.dll.
  const std::filesystem::path& module_path() const { return path_; }

  // Starts creating an environment; it completes through the calling thread's message loop.
  HRESULT create_environment(
      const std::wstring& user_data_folder, com::ICoreWebView2EnvironmentOptions* options,
      com::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  webview2_runtime() = default;

  HMODULE module_ = nullptr;
  std::filesystem::path path_;
  std::wstring version_;
  com::create_environment_fn loader_create_ = nullptr;
  com::runtime_create_environment_fn runtime_create_ = nullptr;
};

}  // namespace shell::wv2
