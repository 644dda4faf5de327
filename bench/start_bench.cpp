// The Linux program's start, from launch to "Connected to PRYL." in a shown window, against the
// start of an empty Qt window of the same size; both run as fresh processes in turn, and each
// reports its resident memory at that moment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "PRYL_Controller_Application.h"
#include "measure.h"
#include "simulated/device_list.h"

extern char** environ;

namespace {

using namespace bench;

constexpr int Rounds = 10;

long ResidentKiB() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void Report() {
  std::printf("ready %ld\n", ResidentKiB());
  std::fflush(stdout);
}

int EmptyWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(543, 628);
  window.show();
  QTimer::singleShot(0, [&] {
    Report();
    window.close();
    application.quit();
  });
  return application.exec();
}

int Program(const std::string& port) {
  simulated::ListDevices({{sim::Options{}.serial, port}});
  ui::Application.Initialize();
  auto* watch = new QTimer(qApp);  // owned by the application
  QObject::connect(watch, &QTimer::timeout, [watch] {
    if (!Form1 || !Form1->Showing() || Form1->Memo1->Lines().empty() ||
        Form1->Memo1->Lines().back() != L"Connected to PRYL.")
      return;
    watch->stop();
    Report();
    Form1->Close();
  });
  watch->start(1);
  return RunProgram();
}

struct Start {
  double milliseconds = 0;
  long resident_kib = 0;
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
  auto start = Clock::now();
  int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Start result;
  if (spawned == 0) {
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    result.milliseconds = MillisecondsSince(start);
    if (std::sscanf(line.c_str(), "ready %ld", &result.resident_kib) != 1) result = {};
    char rest[256];
    while (::read(out[0], rest, sizeof rest) > 0) {
    }
    ::waitpid(child, nullptr, 0);
  }
  ::close(out[0]);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "empty") == 0) return EmptyWindow(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "program") == 0) return Program(argv[2]);

  sim::Simulator device;
  // Discovery's six exchanges each wait out the 10 ms that end a read before the window shows.
  std::string number = sim::Options{}.serial;
  double floors = 0;
  for (auto [command, size] : {std::pair{CommGetVeltharIdentifier, 3 + VeltharID.size()},
                               std::pair{CommGetModelNumber, 3 + ModelNumberString.size()},
                               std::pair{CommGetSerialNumber, 3 + number.size()},
                               std::pair{CommGetBLFirmwareVersion, std::size_t{4}},
                               std::pair{CommGetAppFirmwareVersion, std::size_t{4}},
                               std::pair{CommGetDeviceHardwareVersion, std::size_t{4}}})
    floors += 10 + ReplyMilliseconds(device, {command, 0, 0}, size, 20);

  std::vector<double> program_ms, empty_ms;
  std::vector<double> program_kib, empty_kib;
  for (int round = 0; round < Rounds; ++round) {
    Start empty = Launch({"empty"});
    Start program = Launch({"program", device.PortName()});
    if (empty.resident_kib == 0 || program.resident_kib == 0) {
      std::printf("start: a launch did not report\n");
      return 1;
    }
    empty_ms.push_back(empty.milliseconds);
    program_ms.push_back(program.milliseconds);
    empty_kib.push_back(static_cast<double>(empty.resident_kib));
    program_kib.push_back(static_cast<double>(program.resident_kib));
  }
  Summary program = Summarise(program_ms), empty = Summarise(empty_ms);
  Ratio("start to \"Connected to PRYL.\" / empty window", program.median / empty.median, "<= 1.3",
        Format("medians over %g launches: %.1f ms against %.1f ms", Rounds, program.median, empty.median));
  Ratio("the same, less discovery's six floors", (program.median - floors) / empty.median, "none set",
        Format("%.1f ms less %.1f ms of floors, against %.1f ms", program.median, floors, empty.median));
  double program_rss = Summarise(program_kib).median, empty_rss = Summarise(empty_kib).median;
  Ratio("resident memory / empty window", program_rss / empty_rss, "none set",
        Format("%.1f MiB against %.1f MiB", program_rss / 1024, empty_rss / 1024));
  return 0;
}
