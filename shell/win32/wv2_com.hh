// The parts of the WebView2 API that this back end names, declared here from the published ABI
// (no SDK header is used). Only what is referenced so far: the loader's two entry points and the
// interfaces that appear in their signatures, which stay opaque until pages are hosted.
#pragma once

#include <windows.h>

namespace shell::wv2::com {

struct ICoreWebView2EnvironmentOptions;                             // opaque for now
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;  // opaque for now

// WebView2Loader.dll exports, looked up by name at run time.
inline constexpr const char* create_environment_export = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr const char* browser_version_export =
    "GetAvailableCoreWebView2BrowserVersionString";

// HRESULT CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder, userDataFolder,
//     environmentOptions, environmentCreatedHandler)
using create_environment_fn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// HRESULT GetAvailableCoreWebView2BrowserVersionString(browserExecutableFolder, versionInfo):
// the installed runtime's version (CoTaskMemAlloc'd), or a failure when there is none.
using browser_version_fn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

}  // namespace shell::wv2::com
