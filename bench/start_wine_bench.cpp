// The Windows program's start under Wine, from CreateProcess to "Connected to PRYL." in its shown
// window, against the toolkit's own floor: a process of this bench that shows the same 25 controls
// made through the Win32 toolkit from the window's table, with no device and no discovery, plus
// discovery's six floors taken on the PRYL's COM port. Both carry the program's manifest and run
// in turn. This is Wine's figure: Wine's process start and its serial port are in it, not
// Windows'. The device list in the prefix's registry names the port in PRYL_COM_PORT.
//   pryl_bench_start_wine <program.exe>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "discovery_queries.h"
#include "figures.h"
#include "platform/ui.h"
#include "table_window.h"

namespace {

using namespace bench;

constexpr int Rounds = 10;
// As on Linux, each launch first lets the display settle from the process that just ended.
constexpr DWORD SettleMs = 150;
constexpr std::wstring_view Connected = L"Connected to PRYL.";
constexpr std::size_t SerialLength = 13;  // the simulated PRYL's PRYL000000001

int Controls() {
  ui::Application.Initialize();
  TableWindow* window = nullptr;
  ui::Application.CreateForm(window);
  ui::Application.Run();
  ui::Application.DestroyMainForm();
  return 0;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

bool ShowsConnected(HWND form) {
  HWND memo = FindWindowExW(form, nullptr, L"Edit", nullptr);
  std::wstring text = memo ? TextOf(memo) : L"";
  return text.size() >= Connected.size() && text.ends_with(Connected);
}

// Starts the command line and times it until its window is shown (and, for the program, says it
// is connected); then closes the window and waits for the process to end. 0 when it never did.
double Launch(std::wstring command, bool until_connected) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring caption(main_window::Caption);
  Sleep(SettleMs);
  auto start = Clock::now();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 0;
  double took = 0;
  while (took == 0 && MillisecondsSince(start) < 20000) {
    HWND form = FindWindowW(L"TForm1", caption.c_str());
    if (form && IsWindowVisible(form) && (!until_connected || ShowsConnected(form))) {
      took = MillisecondsSince(start);
      PostMessageW(form, WM_CLOSE, 0, 0);
      break;
    }
    Sleep(1);
  }
  if (took == 0) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, 20000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return took;
}

// The simulator's turnaround through Wine's serial port: from writing a request to the last byte
// of its reply, reads returning at once with what has come.
double ReplyMilliseconds(HANDLE port, const DiscoveryQuery& query, int repeats) {
  std::vector<double> samples;
  for (int i = 0; i < repeats; ++i) {
    std::uint8_t reply[256];
    DWORD got = 0, n = 0;
    auto start = Clock::now();
    if (!WriteFile(port, query.request.data(), static_cast<DWORD>(query.request.size()), &n, nullptr)) break;
    while (got < query.reply_size && MillisecondsSince(start) < 1000)
      if (ReadFile(port, reply + got, sizeof reply - got, &n, nullptr)) got += n;
    if (got < query.reply_size) break;
    samples.push_back(MillisecondsSince(start));
  }
  return samples.empty() ? 0 : Summarise(samples).median;
}

double SixFloors(const std::wstring& port_name) {
  HANDLE port = CreateFileW((L"\\\\.\\" + port_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return 0;
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
  SetCommTimeouts(port, &timeouts);
  double floor = 0;
  for (const DiscoveryQuery& query : DiscoveryQueries(SerialLength))
    floor += ReadEndMilliseconds + ReplyMilliseconds(port, query, 50);
  CloseHandle(port);
  return floor;
}

std::wstring Quoted(std::wstring_view path) { return L"\"" + std::wstring(path) + L"\""; }

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 2 && std::wstring_view(argv[1]) == L"controls") return Controls();
  const wchar_t* port = _wgetenv(L"PRYL_COM_PORT");
  if (argc != 2 || !port) {
    std::printf("usage: PRYL_COM_PORT=COMn pryl_bench_start_wine <program.exe>\n");
    return 2;
  }
  const double floors = SixFloors(port);
  if (floors == 0) {
    std::printf("start under Wine: the PRYL's port did not answer\n");
    return 1;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::vector<double> program_ms, controls_ms;
  for (int round = 0; round < Rounds; ++round) {
    double controls = Launch(Quoted(self) + L" controls", false);
    double program = Launch(Quoted(argv[1]), true);
    if (controls == 0 || program == 0) {
      std::printf("start under Wine: a launch did not show its window\n");
      return 1;
    }
    controls_ms.push_back(controls);
    program_ms.push_back(program);
  }
  const double program = Summarise(program_ms).median, controls = Summarise(controls_ms).median;
  Ratio("Wine: start to \"Connected to PRYL.\" / floor", program / (controls + floors), "<= 1.1",
        Format("Wine's figure; medians over %g launches: %.1f ms against the 25 controls' %.1f ms + six floors %.1f ms",
               Rounds, program, controls, floors));
  return 0;
}
