// System libraries through the Windows loader.
#include "platform/dynamic_library.h"

#include <windows.h>

#include <string>

namespace dynamic_library {

namespace {

// Whether the process's own search already leaves out the program's folder and the working one.
bool system_folder_only = false;

}  // namespace

void SearchSystemFolderOnly() {
  // Looked up, not imported: a system without it still starts, and Load names the folder itself.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto set_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      Resolve(reinterpret_cast<LibraryHandle>(::GetModuleHandleW(L"kernel32.dll")), "SetDefaultDllDirectories"));
  system_folder_only = set_directories && set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::uint32_t SetErrorMode(std::uint32_t mode) { return ::SetErrorMode(mode); }

LibraryHandle Load(std::wstring_view name) {
  const std::wstring terminated(name);
  if (system_folder_only) return reinterpret_cast<LibraryHandle>(::LoadLibraryW(terminated.c_str()));
  return reinterpret_cast<LibraryHandle>(::LoadLibraryExW(terminated.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

EntryPoint Resolve(LibraryHandle library, const char* name) {
  return reinterpret_cast<EntryPoint>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

bool Free(LibraryHandle library) { return ::FreeLibrary(reinterpret_cast<HMODULE>(library)) != FALSE; }

}  // namespace dynamic_library
