// The known folders of the Windows shell, the temporary folder and the executable's folder.
#include <windows.h>
// windows.h first
#include <shlobj.h>

#include <string>

#include "shell/platform/folders.hh"

namespace shell {
namespace {

// Gives nullopt when the shell does not know the folder or cannot give its path.
std::optional<std::filesystem::path> folder_of(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && path) folder = std::filesystem::path(path);
  // The shell allocates the path and the caller frees it, even after a failure; null is accepted.
  CoTaskMemFree(path);
  return folder;
}

std::optional<std::filesystem::path> temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // On success n leaves out the NUL, so it is at most MAX_PATH; a larger n is the size needed and
  // the buffer holds no path.
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

// Doubles the buffer until the path fits, since a truncated one returns n equal to the size, then
// drops the file name: C:\Apps\tool\tool.exe gives C:\Apps\tool.
std::optional<std::filesystem::path> executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

// Gives the user's folders as they are, with nothing appended for this program. local_data and
// cache share one folder, as do data and config, so a caller that needs them apart must add its
// own subfolders.
std::optional<std::filesystem::path> known_folder_path(known_folder folder) {
  switch (folder) {
    // The web engine's profile and caches live under the local application-data folder.
    case known_folder::local_data:
    case known_folder::cache:
      return folder_of(FOLDERID_LocalAppData);
    case known_folder::data:
    case known_folder::config:
      return folder_of(FOLDERID_RoamingAppData);
    case known_folder::home:
      return folder_of(FOLDERID_Profile);
    case known_folder::desktop:
      return folder_of(FOLDERID_Desktop);
    case known_folder::document:
      return folder_of(FOLDERID_Documents);
    case known_folder::download:
      return folder_of(FOLDERID_Downloads);
    case known_folder::audio:
      return folder_of(FOLDERID_Music);
    case known_folder::picture:
      return folder_of(FOLDERID_Pictures);
    case known_folder::video:
      return folder_of(FOLDERID_Videos);
    case known_folder::public_share:
      return folder_of(FOLDERID_Public);
    case known_folder::templates:
      return folder_of(FOLDERID_Templates);
    case known_folder::temp:
      return temp_folder();
    case known_folder::executable:
      return executable_folder();
    // No known folder is offered for this one, so callers must cope with nullopt.
    case known_folder::runtime:
      return std::nullopt;
  }
  // Reached only by a value with no case above.
  return std::nullopt;
}

}  // namespace shell
