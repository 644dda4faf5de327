#pragma once
// Loading a system library by name and resolving its entry points.
#include <cstdint>
#include <string_view>

namespace dynamic_library {

using LibraryHandle = std::uintptr_t;
using EntryPoint = void (*)();

// Returns the error mode that was in force before.
std::uint32_t SetErrorMode(std::uint32_t mode);
// A handle below 32 means the library is not loaded.
LibraryHandle Load(std::wstring_view name);
// Empty when the library has no such entry point.
EntryPoint Resolve(LibraryHandle library, const char* name);
bool Free(LibraryHandle library);

}  // namespace dynamic_library
