// The Windows program's start under Wine, from CreateProcess to "Connected to PRYL." in its shown
// window, against the toolkit's own floor: a Windows program of this bench that shows the same 25
// controls made through the Win32 toolkit from the window's table, with no device and no
// discovery, plus discovery's six floors taken on the PRYL's COM port. Both carry the program's
// manifest and run in turn. This is Wine's figure: Wine's process start and its serial port are in
// it, not Windows'. The device list in the prefix's registry names the port in PRYL_COM_PORT.
// The trace of where the start goes comes from a third launch of each round, the program's start
// sequence built as the program is, which says when its main began, while the simulator's request
// log (PRYL_SIM_LOG) tells discovery's first and sixth request as it grows; the 25 controls say
// when their main began too. Both are pryl_bench_start_wine_launched.exe, beside this one.
//   pryl_bench_start_wine <program.exe>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "discovery_queries.h"
#include "figures.h"
#include "reference/main_window.h"

namespace {

using namespace bench;

// As many as the Linux start takes: over 10, the median moved by up to 7 % from one run to the next.
constexpr int Rounds = 20;
// As on Linux, each launch first lets the display settle from the process that just ended.
constexpr DWORD SettleMs = 150;
constexpr std::wstring_view Connected = L"Connected to PRYL.";
constexpr std::size_t SerialLength = 13;  // the simulated PRYL's PRYL000000001

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

// The window is shown once it is visible and its thread answers: its status box's text comes
// back only once the start has made it and painted it and its message loop runs. For the program,
// that text must end with the line.
bool Shown(HWND form, bool until_connected) {
  if (!form || !IsWindowVisible(form)) return false;
  HWND memo = FindWindowExW(form, nullptr, L"Edit", nullptr);
  if (!memo) return false;
  std::wstring text = TextOf(memo);
  return !until_connected || (text.size() >= Connected.size() && text.ends_with(Connected));
}

struct Handle {
  explicit Handle(HANDLE handle = nullptr) : handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (handle) CloseHandle(handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE handle;
};

// The simulator's request log, one line per request, read as it grows.
class RequestLog {
 public:
  explicit RequestLog(const wchar_t* path)
      : file_(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr)) {}
  bool Open() const { return file_.handle != nullptr; }
  // The requests logged so far.
  std::size_t Count() {
    char data[4096];
    DWORD got = 0;
    while (file_.handle && ReadFile(file_.handle, data, sizeof data, &got, nullptr) && got > 0)
      lines_ += static_cast<std::size_t>(std::count(data, data + got, '\n'));
    return lines_;
  }

 private:
  Handle file_;
  std::size_t lines_ = 0;
};

// One launch, on the steady clock in ms; main is 0 where the process did not say (the program
// itself says nothing), the requests 0 where no log was watched.
struct Start {
  double milliseconds = 0;  // launch to the shown window (and, for the program, its line); 0: never
  double launched = 0, main = 0, first_request = 0, sixth_request = 0, shown = 0;
};

// What the process said on its pipe once it ended: when its main began.
double MainFrom(HANDLE pipe) {
  std::string said;
  char data[256];
  DWORD got = 0;
  while (ReadFile(pipe, data, sizeof data, &got, nullptr) && got > 0) said.append(data, got);
  double main = 0;
  return std::sscanf(said.c_str(), "main %lf", &main) == 1 ? main : 0;
}

// Starts the command line and times it until its window is shown (and, for the program, says it
// is connected); then closes the window and waits for the process to end. Every launch has the
// same standard handles, its output a pipe on which the bench's own processes say when their main
// began; with a log, the simulator's requests during the launch are timed off it.
Start Launch(std::wstring command, bool until_connected, RequestLog* log = nullptr) {
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return {};
  Handle pipe(read_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const std::wstring caption(main_window::Caption);
  const std::size_t logged = log ? log->Count() : 0;
  Sleep(SettleMs);
  Start result;
  auto start = Clock::now();
  result.launched = Now();
  {
    Handle child_end(write_end);  // the child's alone once it runs, so the pipe ends when the child does
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      return {};
  }
  Handle process_handle(process.hProcess), thread_handle(process.hThread);
  while (result.milliseconds == 0 && MillisecondsSince(start) < 20000) {
    if (log) {
      const std::size_t requests = log->Count() - logged;
      if (requests >= 1 && result.first_request == 0) result.first_request = Now();
      if (requests >= 6 && result.sixth_request == 0) result.sixth_request = Now();
    }
    HWND form = FindWindowW(L"TForm1", caption.c_str());
    if (Shown(form, until_connected)) {
      result.milliseconds = MillisecondsSince(start);
      result.shown = Now();
      PostMessageW(form, WM_CLOSE, 0, 0);
      break;
    }
    Sleep(1);
  }
  if (result.milliseconds == 0) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, 20000);
  result.main = MainFrom(pipe.handle);
  return result;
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

int main(int argc, char** argv) {
  const wchar_t* port = _wgetenv(L"PRYL_COM_PORT");
  const wchar_t* log_path = _wgetenv(L"PRYL_SIM_LOG");
  if (argc != 2 || !port || !log_path) {
    std::printf("usage: PRYL_COM_PORT=COMn PRYL_SIM_LOG=<the simulator's request log> pryl_bench_start_wine <program.exe>\n");
    return 2;
  }
  RequestLog log(log_path);
  const double floors = SixFloors(port);
  if (floors == 0 || !log.Open()) {
    std::printf("start under Wine: the PRYL's port did not answer, or its request log is not there\n");
    return 1;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self);
  folder.resize(folder.find_last_of(L'\\') + 1);
  const std::wstring launched = Quoted(folder + L"pryl_bench_start_wine_launched.exe");
  std::wstring program_path(MAX_PATH, L'\0');
  program_path.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, argv[1], -1, program_path.data(), MAX_PATH) - 1));
  std::vector<double> program_ms, controls_ms, traced_ms;
  Trace program_trace, controls_trace;
  for (int round = 0; round < Rounds; ++round) {
    Start controls = Launch(launched + L" controls", false);
    Start program = Launch(Quoted(program_path), true);
    Start trace = Launch(launched, true, &log);
    if (controls.main == 0 || program.milliseconds == 0 || trace.main == 0 || trace.sixth_request == 0) {
      std::printf("start under Wine: a launch did not show its window or say when its main began\n");
      return 1;
    }
    controls_ms.push_back(controls.milliseconds);
    program_ms.push_back(program.milliseconds);
    traced_ms.push_back(trace.milliseconds);
    program_trace.Add("launch to main", trace.main - trace.launched);
    program_trace.Add("main to discovery's first request", trace.first_request - trace.main);
    program_trace.Add("first to sixth request", trace.sixth_request - trace.first_request);
    program_trace.Add("sixth request to the shown window's line", trace.shown - trace.sixth_request);
    controls_trace.Add("launch to main", controls.main - controls.launched);
    controls_trace.Add("main to the shown window", controls.shown - controls.main);
  }
  const double program = Median(program_ms), controls = Median(controls_ms);
  Ratio("Wine: start to \"Connected to PRYL.\" / floor", program / (controls + floors), "<= 1.1",
        Format("Wine's figure; medians over %g launches: %.1f ms against the 25 controls' %.1f ms + six floors %.1f ms",
               Rounds, program, controls, floors));
  Value("Wine: start trace, program", Format("%.1f ms", Median(traced_ms)), program_trace.Medians());
  Value("Wine: start trace, the 25 controls", Format("%.1f ms", controls), controls_trace.Medians());
  return 0;
}
