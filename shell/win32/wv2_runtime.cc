/*
 * Locates an installed WebView2 runtime, loads the DLL that can start it and keeps the entry point
 * for creating environments. The search commits to the loader DLL if that file exists in the given
 * folder: a failure from then on is returned as an error, and the registry is not tried instead.
 * Without the file, the registry entries are compared and the runtime's own DLL is loaded. A
 * returned object holds exactly one of the two entry points, which is how create_environment knows
 * what to call. Both point into the loaded DLL, so the object must outlive calls through them.
 */
#include "shell/win32/wv2_runtime.hh"

#include <vector>

#include "shell/platform/win32/text.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::system_error_text;

constexpr const char* runtime_missing =
    "the Microsoft Edge WebView2 Runtime is not installed on this computer; install the "
    "Evergreen WebView2 Runtime from Microsoft, then start the program again";

// A path whose attributes cannot be read counts as no file, so a missing DLL and an unreachable
// one are treated alike.
bool is_file(const std::filesystem::path& p) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The text of a REG_SZ value, or nothing.
std::optional<std::wstring> registry_text(HKEY root, REGSAM view, const wchar_t* key,
                                          const wchar_t* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::wstring> text;
  DWORD bytes = 0;
  // The first call only asks for the size, in bytes and with the terminator: "abc" gives 8, so the
  // buffer gets 4 characters. A value that grows before the second call makes that call fail, and
  // nothing is returned.
  if (RegGetValueW(k, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    std::wstring buffer(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(k, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) ==
        ERROR_SUCCESS) {
      // Cuts the terminator off, which would otherwise stay in the string as a character and spoil
      // later path and version parsing.
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      text = std::move(buffer);
    }
  }
  RegCloseKey(k);
  return text;
}

// The parsed version is for comparing, the text for reporting once this candidate has won.
struct candidate {
  runtime_version version;
  std::wstring version_text;
  std::filesystem::path dll;
};

}  // namespace

// Reads four numbers with a dot before each but the first: "130.0.2849.80" gives {130, 0, 2849,
// 80}, while "130.0" fails at the third part for want of a dot.
std::optional<runtime_version> parse_runtime_version(std::wstring_view text) {
  runtime_version v{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < v.size(); ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != L'.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned long long n = 0;
    // At most nine digits are taken, so the value stays within 999999999 and fits an unsigned.
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && i - start < 9)
      n = n * 10 + static_cast<unsigned>(text[i++] - L'0');
    // Refuses an empty part, as in "130..1", and a tenth digit, which would otherwise be silently
    // dropped.
    if (i == start || (i < text.size() && text[i] >= L'0' && text[i] <= L'9')) return std::nullopt;
    v[part] = static_cast<unsigned>(n);
  }
  return v;
}

result<std::shared_ptr<const webview2_runtime>> webview2_runtime::find_installed() {
  // The client-state entries name the folder of the installed runtime's version, whose last
  // component is that version. Machine-wide installs are registered in the 32-bit view of HKLM,
  // per-user installs in HKCU; the newest suitable one wins.
  struct place {
    HKEY root;
    REGSAM view;
  };
  const place places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_CURRENT_USER, 0}};
  std::optional<candidate> best;
  // An unusable entry is skipped, not reported, so one stale registration does not hide a good one
  // in the other place.
  for (const place& p : places) {
    auto folder = registry_text(p.root, p.view, runtime_client_state_key, runtime_folder_value);
    if (!folder || folder->empty()) continue;
    // With a trailing separator filename() would be empty and the version could not be read from
    // it.
    while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/'))
      folder->pop_back();
    std::filesystem::path dir(*folder);
    std::wstring name = dir.filename().native();
    auto version = parse_runtime_version(name);
    if (!version || *version < minimum_runtime_version) continue;
    std::filesystem::path dll = dir / runtime_dll_in_folder;
    if (!is_file(dll)) continue;
    // Strictly newer: on equal versions the machine-wide entry, looked at first, stays.
    if (!best || *version > best->version) best = candidate{*version, name, dll};
  }
  if (!best) return fail(errc::platform, runtime_missing);

  std::shared_ptr<webview2_runtime> rt(new webview2_runtime());
  // The altered search path makes the DLL's own dependencies load from its folder instead of the
  // program's.
  rt->module_ = LoadLibraryExW(best->dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!rt->module_)
    return fail(errc::platform, "the Microsoft Edge WebView2 Runtime at " +
                                    narrow(best->dll.native()) +
                                    " could not be loaded: " + system_error_text(GetLastError()));
  rt->runtime_create_ = reinterpret_cast<com::runtime_create_environment_fn>(
      reinterpret_cast<void*>(GetProcAddress(rt->module_, com::runtime_create_environment_export)));
  // On this return, rt goes out of scope and its destructor unloads the DLL.
  if (!rt->runtime_create_)
    return fail(errc::platform, "the Microsoft Edge WebView2 Runtime at " +
                                    narrow(best->dll.native()) + " does not export " +
                                    com::runtime_create_environment_export);
  rt->path_ = best->dll;
  rt->version_ = best->version_text;
  return std::shared_ptr<const webview2_runtime>(std::move(rt));
}

result<std::shared_ptr<const webview2_runtime>> webview2_runtime::find(
    const std::filesystem::path& loader_folder) {
  std::filesystem::path dll = loader_folder / loader_dll;
  if (!is_file(dll)) return find_installed();

  std::shared_ptr<webview2_runtime> rt(new webview2_runtime());
  // A full path: the loader is taken from beside the executable and from nowhere else.
  rt->module_ = LoadLibraryW(dll.c_str());
  if (!rt->module_)
    return fail(errc::platform, "the WebView2 loader " + narrow(dll.native()) +
                                    " could not be loaded: " + system_error_text(GetLastError()));
  rt->path_ = dll;
  rt->loader_create_ = reinterpret_cast<com::create_environment_fn>(
      reinterpret_cast<void*>(GetProcAddress(rt->module_, com::create_environment_export)));
  // Needed only here, to learn the version, so it is not kept in the object.
  auto browser_version = reinterpret_cast<com::browser_version_fn>(
      reinterpret_cast<void*>(GetProcAddress(rt->module_, com::browser_version_export)));
  auto missing = [&](const char* name) {
    return fail(errc::platform,
                "the WebView2 loader " + narrow(dll.native()) + " does not export " + name);
  };
  if (!rt->loader_create_) return missing(com::create_environment_export);
  if (!browser_version) return missing(com::browser_version_export);

  LPWSTR version = nullptr;
  HRESULT hr = browser_version(nullptr, &version);
  // Copied before the loader's buffer is freed; a null version becomes an empty text, which is
  // refused below even if the call succeeded.
  std::wstring text = version ? std::wstring(version) : std::wstring();
  CoTaskMemFree(version);
  if (FAILED(hr) || text.empty())
    return fail(
        errc::platform,
        std::string(runtime_missing) +
            (FAILED(hr) ? " (" + system_error_text(static_cast<DWORD>(hr)) + ")" : std::string()));
  // The loader may name a channel after the version ("130.0.2849.80 beta").
  rt->version_ = text.substr(0, text.find(L' '));
  return std::shared_ptr<const webview2_runtime>(std::move(rt));
}

// The handle is null when loading failed, as the object is made before its DLL is loaded.
webview2_runtime::~webview2_runtime() {
  if (module_) FreeLibrary(module_);
}

HRESULT webview2_runtime::create_environment(
    const std::wstring& user_data_folder, com::ICoreWebView2EnvironmentOptions* options,
    com::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // The null folder asks the loader for the installed runtime instead of a fixed-version one.
  if (loader_create_) return loader_create_(nullptr, user_data_folder.c_str(), options, done);
  // As the platform's loader calls it: look for a running browser of the same profile first; an
  // installed (not fixed-version) runtime.
  return runtime_create_(true, 0, user_data_folder.c_str(), options, done);
}

}  // namespace shell::wv2
