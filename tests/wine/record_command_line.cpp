// Stands in for a system tool that Wine lacks or only pretends to have: appends its command line,
// one line a run, to the file that PRYL_COMMAND_RECORD names, and succeeds; or fails with 5, as on
// access denied, when its command line holds the text that PRYL_COMMAND_FAIL names.
#include <windows.h>

#include <string>

#include "platform/text.h"

int main() {
  wchar_t record[MAX_PATH] = L"";
  if (!GetEnvironmentVariableW(L"PRYL_COMMAND_RECORD", record, MAX_PATH)) return 1;
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const std::wstring command_line = GetCommandLineW();
  const std::string line = text::ToUtf8(command_line) + "\n";
  DWORD written = 0;
  const bool wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote) return 1;
  wchar_t fail[MAX_PATH] = L"";
  const bool asked_to_fail = GetEnvironmentVariableW(L"PRYL_COMMAND_FAIL", fail, MAX_PATH) &&
                             command_line.find(fail) != std::wstring::npos;
  return asked_to_fail ? 5 : 0;
}
