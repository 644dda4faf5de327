// Stands in for a program that the tests watch: appends its command line, one line a run, to the
// file that PRYL_COMMAND_RECORD names, and succeeds. Planted where a program must never be run
// from, the record shows whether anything ran it.
#include <windows.h>

#include <string>

#include "platform/text.h"

int main() {
  wchar_t record[MAX_PATH] = L"";
  if (!GetEnvironmentVariableW(L"PRYL_COMMAND_RECORD", record, MAX_PATH)) return 1;
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const std::string line = text::ToUtf8(GetCommandLineW()) + "\n";
  DWORD written = 0;
  const bool wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return wrote ? 0 : 1;
}
