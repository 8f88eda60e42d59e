/* Stand-ins for WebView2Loader.dll, one per situation the start-up must tell apart:
 *   FAKE_LOADER_EXPORTS undefined: a DLL of that name without the loader's entry points;
 *   FAKE_RUNTIME_VERSION undefined: the entry points, but no WebView2 Runtime installed;
 *   FAKE_RUNTIME_VERSION "x.y.z.w": a runtime of that version is reported. */
#include <objbase.h>
#include <windows.h>

__declspec(dllexport) int fake_webview2_loader(void) {
  return 1;
}

#ifdef FAKE_LOADER_EXPORTS
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             void* options, void* handler) {
  (void)browser_folder;
  (void)user_data_folder;
  (void)options;
  (void)handler;
  return E_NOTIMPL;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  (void)browser_folder;
#ifdef FAKE_RUNTIME_VERSION
  static const wchar_t text[] = FAKE_RUNTIME_VERSION;
  *version = (LPWSTR)CoTaskMemAlloc(sizeof text);
  if (!*version) return E_OUTOFMEMORY;
  CopyMemory(*version, text, sizeof text);
  return S_OK;
#else
  *version = NULL;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
#endif
}
#endif
