// The Linux program's start, from launch to "Connected to PRYL." in a shown window, against the
// toolkit's own floor: a process that shows the same 25 controls, made through the toolkit from the
// window's table, with no device and no discovery, plus discovery's six floors. Both run as fresh
// processes in turn; each reports its resident memory and when its main and its toolkit began, and
// the simulator's requests time discovery, which together trace where the start spends its time.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PRYL_Controller_Application.h"
#include "measure.h"
#include "simulated_list/device_list.h"
#include "table_window.h"

extern char** environ;

namespace {

using namespace bench;

constexpr int Rounds = 20;
// Started back to back, a process finds the X server still busy with the one that just ended, and
// its toolkit takes 15 to 25 ms longer to be ready, unevenly: each launch waits this long first.
constexpr auto Settle = std::chrono::milliseconds(150);

long ResidentKiB() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

const double MainEntered = Now();
double ToolkitReady = 0;

// Once the window is shown and ready says so, the process reports and closes it, on the steady
// clock that the parent shares.
void ReportWhen(std::function<bool()> ready) {
  ui::Application.Initialize();
  ToolkitReady = Now();
  auto* watch = new QTimer(qApp);  // owned by the application
  QObject::connect(watch, &QTimer::timeout, [watch, ready] {
    ui::Form* form = ui::Application.MainForm();
    if (!form || !form->Showing() || !ready()) return;
    watch->stop();
    std::printf("ready %ld %.3f %.3f %.3f\n", ResidentKiB(), MainEntered, ToolkitReady, Now());
    std::fflush(stdout);
    form->Close();
  });
  watch->start(1);
}

// An empty Qt window of the same size, which holds none of the controls: for comparison only.
int EmptyWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(main_window::ClientWidth, main_window::ClientHeight);
  window.show();
  QTimer::singleShot(0, [&] {
    std::printf("ready %ld %.3f %.3f %.3f\n", ResidentKiB(), MainEntered, MainEntered, Now());
    std::fflush(stdout);
    window.close();
    application.quit();
  });
  return application.exec();
}

int Controls() {
  ReportWhen([] { return true; });
  bench::TableWindow* window = nullptr;
  ui::Application.CreateForm(window);
  ui::Application.Run();
  ui::Application.DestroyMainForm();
  return 0;
}

int Program(const std::string& port) {
  simulated::ListDevices({{sim::Options{}.serial, port}});
  ReportWhen([] { return !Form1->Memo1->Lines().empty() && Form1->Memo1->Lines().back() == L"Connected to PRYL."; });
  return RunProgram();
}

struct Start {
  double milliseconds = 0;
  long resident_kib = 0;
  double launched = 0, main = 0, toolkit = 0, reported = 0;  // on the steady clock, in ms
};

// Launches this program in the given role and times it until it reports.
Start Launch(std::vector<std::string> arguments) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe";
  arguments.insert(arguments.begin(), self);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  std::this_thread::sleep_for(Settle);
  auto start = Clock::now();
  Start result;
  result.launched = Now();
  int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    result.milliseconds = MillisecondsSince(start);
    if (std::sscanf(line.c_str(), "ready %ld %lf %lf %lf", &result.resident_kib, &result.main, &result.toolkit,
                    &result.reported) != 4)
      result = {};
    char rest[256];
    while (::read(out[0], rest, sizeof rest) > 0) {
    }
    ::waitpid(child, nullptr, 0);
  }
  ::close(out[0]);
  return result;
}

// When the simulator got discovery's first and last request, on the steady clock.
struct Discovery {
  double first = 0, last = 0;
};

Discovery WatchDiscovery(const sim::Simulator& device) {
  Discovery seen;
  if (device.WaitForRequests(1, 5000)) seen.first = Now();
  if (device.WaitForRequests(6, 5000)) seen.last = Now();
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "controls") == 0) return Controls();
  if (argc == 2 && std::strcmp(argv[1], "empty") == 0) return EmptyWindow(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "program") == 0) return Program(argv[2]);

  sim::Simulator device;
  const double floors = SixFloors(device);

  std::vector<double> program_ms, controls_ms, empty_ms, program_kib, controls_kib;
  Trace program_trace, controls_trace;
  for (int round = 0; round < Rounds; ++round) {
    Start empty = Launch({"empty"});
    Start controls = Launch({"controls"});
    device.ClearRequests();
    Discovery seen;
    std::thread watcher([&] { seen = WatchDiscovery(device); });
    Start program = Launch({"program", device.PortName()});
    watcher.join();
    if (empty.resident_kib == 0 || controls.resident_kib == 0 || program.resident_kib == 0 || seen.last == 0) {
      std::printf("start: a launch did not report\n");
      return 1;
    }
    empty_ms.push_back(empty.milliseconds);
    controls_ms.push_back(controls.milliseconds);
    program_ms.push_back(program.milliseconds);
    controls_kib.push_back(static_cast<double>(controls.resident_kib));
    program_kib.push_back(static_cast<double>(program.resident_kib));
    program_trace.Add("launch to main", program.main - program.launched);
    program_trace.Add("main to toolkit", program.toolkit - program.main);
    program_trace.Add("toolkit to discovery's first request", seen.first - program.toolkit);
    program_trace.Add("first to sixth request", seen.last - seen.first);
    program_trace.Add("sixth request to the shown window's line", program.reported - seen.last);
    controls_trace.Add("launch to main", controls.main - controls.launched);
    controls_trace.Add("main to toolkit", controls.toolkit - controls.main);
    controls_trace.Add("toolkit to the shown window", controls.reported - controls.toolkit);
  }
  const double program = Median(program_ms), controls = Median(controls_ms);
  Ratio("start to \"Connected to PRYL.\" / floor", program / (controls + floors), "<= 1.1",
        Format("medians over %g launches: %.1f ms against the 25 controls' %.1f ms + six floors %.1f ms", Rounds,
               program, controls, floors));
  Ratio("the same / empty window", program / Median(empty_ms), "none set",
        Format("%.1f ms against an empty Qt window's %.1f ms, which shows none of the controls", program,
               Median(empty_ms)));
  double program_rss = Median(program_kib), controls_rss = Median(controls_kib);
  Ratio("resident memory / the 25 controls alone", program_rss / controls_rss, "none set",
        Format("%.1f MiB against %.1f MiB", program_rss / 1024, controls_rss / 1024));
  Value("start trace, program", Format("%.1f ms", program), program_trace.Medians());
  Value("start trace, the 25 controls", Format("%.1f ms", controls), controls_trace.Medians());
  return 0;
}
