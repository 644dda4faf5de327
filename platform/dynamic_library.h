#pragma once
// Loading a system library by name and resolving its entry points.
#include <cstdint>
#include <string_view>

namespace dynamic_library {

using LibraryHandle = std::uintptr_t;
using EntryPoint = void (*)();

// Restricts the process's library search to the system folder, so that a library of the same
// name beside the program or in the working folder never loads; called before the first Load.
void SearchSystemFolderOnly();
// Returns the error mode that was in force before.
std::uint32_t SetErrorMode(std::uint32_t mode);
// From the system folder only. A handle below 32 means the library is not loaded.
LibraryHandle Load(std::wstring_view name);
// Empty when the library has no such entry point.
EntryPoint Resolve(LibraryHandle library, const char* name);
bool Free(LibraryHandle library);

}  // namespace dynamic_library
