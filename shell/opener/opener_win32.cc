// The opener's Windows side: URLs go to the shell's default handler for their scheme, and files
// are shown selected in an Explorer window of their folder.
#include <windows.h>
// windows.h first
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <string>

#include "shell/opener/platform.hh"
#include "shell/platform/win32/text.hh"

namespace shell::opener {

result<void> platform_open_url(std::string_view url) {
  std::wstring target = win32::widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No verb: the default one of the scheme's handler. No error dialogs: the page gets the text.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return fail(errc::platform, win32::system_error_text(GetLastError()));
  return {};
}

namespace {

struct pidl_deleter {
  void operator()(ITEMIDLIST* p) const { ILFree(p); }
};
using pidl = std::unique_ptr<ITEMIDLIST, pidl_deleter>;

result<pidl> item_list(const std::filesystem::path& path) {
  pidl list(ILCreateFromPathW(path.c_str()));
  if (!list)
    return fail(errc::platform,
                "Failed to convert path '" + win32::narrow(path.native()) + "' to ITEMIDLIST");
  return list;
}

}  // namespace

// One Explorer window on `folder` with `items` (paths inside it) selected.
result<void> platform_reveal(const std::filesystem::path& folder,
                             const std::vector<std::filesystem::path>& items) {
  auto dir = item_list(folder);
  if (!dir) return unexpected<error>(std::move(dir).error());
  std::vector<pidl> owned;
  std::vector<LPCITEMIDLIST> selection;
  owned.reserve(items.size());
  for (const auto& item : items) {
    auto list = item_list(item);
    if (!list) return unexpected<error>(std::move(list).error());
    selection.push_back(list->get());
    owned.push_back(std::move(*list));
  }
  HRESULT hr = SHOpenFolderAndSelectItems(dir->get(), static_cast<UINT>(selection.size()),
                                          selection.empty() ? nullptr : selection.data(), 0);
  if (FAILED(hr)) return fail(errc::platform, win32::system_error_text(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace shell::opener
