// System libraries through the Windows loader.
#include "platform/dynamic_library.h"

#include <windows.h>

#include <string>

namespace dynamic_library {

std::uint32_t SetErrorMode(std::uint32_t mode) { return ::SetErrorMode(mode); }

LibraryHandle Load(std::wstring_view name) {
  return reinterpret_cast<LibraryHandle>(::LoadLibraryW(std::wstring(name).c_str()));
}

EntryPoint Resolve(LibraryHandle library, const char* name) {
  return reinterpret_cast<EntryPoint>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

bool Free(LibraryHandle library) { return ::FreeLibrary(reinterpret_cast<HMODULE>(library)) != FALSE; }

}  // namespace dynamic_library
