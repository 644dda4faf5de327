#pragma once
// A variable of the environment the Wine harnesses set for a Windows test program (such as
// PRYL_COM_PORT, see with-simulator.sh), empty where it is not set.
#include <windows.h>

#include <string>

inline std::wstring Environment(const wchar_t* name) {
  std::wstring value(512, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}
