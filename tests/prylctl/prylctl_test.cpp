// prylctl against simulated PRYLs listed in the memory store.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulated_list/device_list.h"
#include "device_link/VtPRYL.h"
#include "platform/announced/announce.h"
#include "platform/memory/memory_store.h"
#include "platform/port_events.h"
#include "platform/text.h"
#include "prylctl/prylctl.h"
#include "simulator/pryl_simulator.h"
#include "support/scoped_override.h"
#include "support/short_reads.h"
#include "support/user_namespace.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


// What one run of the tool leaves behind: its exit code and the full text of its two output
// streams, kept apart so a test can require one of them to be empty while the other carries the
// message.
struct Outcome {
  int code;
  std::string out, err;
};

// Runs the tool inside the test process, so the simulated device list and any overridden timeouts
// apply to it. The words start with the command or an option, not with a program name. They are
// views, so the strings behind them must outlive the call.
Outcome Invoke(const std::vector<std::string_view>& words) {
  std::ostringstream out, err;
  int code = prylctl::Run(words, out, err);
  return {code, out.str(), err.str()};
}

// The program the system names for a process of this suite: this suite, or for another process run
// under user-mode emulation, the emulator that runs it (which only fakes its own process's view).
std::string ProgramOf(pid_t pid) {
  std::error_code unreadable;
  auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable);
  return unreadable ? "prylctl_tests" : program.filename().string();
}

// What prylctl says of a port that a process of this suite holds.
std::string HeldBy(pid_t pid) {
  return "the port is in use, held by pid " + std::to_string(pid) + " (" + ProgramOf(pid) + ")";
}

// Another process of this suite that holds a port: with the flock that our serial backend takes,
// or with the tty's exclusive flag alone, as some terminal programs do (which leaves no trace of
// the holder that any account may see). It lets go after hold_ms, or when it is destroyed.
class HeldElsewhere {
 public:
  enum class How { Flock, ExclusiveFlag };
  static constexpr int UntilDestroyed = -1;

  HeldElsewhere(const std::string& path, How how, int hold_ms) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);
      int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      bool held = fd >= 0 && (how == How::Flock ? ::flock(fd, LOCK_EX | LOCK_NB) : ::ioctl(fd, TIOCEXCL)) == 0;
      char answer = held ? 1 : 0;
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      pollfd told{release[0], POLLIN, 0};
      ::poll(&told, 1, hold_ms);
      // The simulator keeps its end open, so the flag would outlive this holder.
      if (how == How::ExclusiveFlag) ::ioctl(fd, TIOCNXCL);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 0;
    held_ = ::read(ready[0], &answer, 1) == 1 && answer == 1;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~HeldElsewhere() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

  pid_t Pid() const { return pid_; }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// The opens of a device node from now on, as inotify tells them: each try of prylctl's on a port
// that another process holds by its flock is one.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes are watched too: inotify folds an event into an unread one just like it.
    watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) >= 0;
  }
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  bool Watching() const { return watching_; }
  // The opens since the last call.
  int Opens() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;)
      for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        opens_ += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
    int opens = opens_;
    opens_ = 0;
    return opens;
  }

 private:
  int fd_;
  bool watching_ = false;
  int opens_ = 0;
};

// Two PRYLs on the device list, A first.
class Prylctl : public ::testing::Test {
 protected:
  // Each test gets its own pair of simulators, with no requests recorded yet. The serial number is
  // given twice, to the simulator and to the list, and the two must agree: discovery compares the
  // listed number with the one the device answers.
  void SetUp() override {
    sim::Options first, second;
    first.serial = "PRYLAAAAAAAA1";
    second.serial = "PRYLBBBBBBBB2";
    // Printed as V2.1, the high digit before the point and the low one after it. A keeps the
    // default, which prints as V1.2, so the version in an output also shows which of the two
    // devices answered.
    second.bootloader_version = 0x21;
    a = std::make_unique<sim::Simulator>(first);
    b = std::make_unique<sim::Simulator>(second);
    // Listing replaces whatever was listed before, so a test that needs another set of devices
    // calls this again rather than adding to it. The order matters too: a command such as info,
    // given no choice, takes the first entry.
    simulated::ListDevices({{"PRYLAAAAAAAA1", a->PortName()}, {"PRYLBBBBBBBB2", b->PortName()}});
  }

  std::string PortOf(const sim::Simulator& device) const { return device.PortName(); }

  std::unique_ptr<sim::Simulator> a, b;
};

// One row of the table: a command line, the status the device is made to answer, and everything
// that must follow from it. Channels count from 1 on the command line and from 0 in the last byte
// of the request, so select 3 must send 9, 0, 1, 2.
struct ChannelCommand {
  const char* name;
  std::vector<std::string_view> words;
  std::uint8_t status;  // what device A answers
  int code;
  std::string out, err;
  Bytes wire;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ChannelCommand& row, std::ostream* out) { *out << row.name; }

class ChannelCommands : public Prylctl, public ::testing::WithParamInterface<ChannelCommand> {};

TEST_P(ChannelCommands, ReportInTheWindowsWords) {
  const ChannelCommand& row = GetParam();
  // With one PRYL connected, a command needs no choice.
  simulated::ListDevices({{"PRYLAAAAAAAA1", a->PortName()}});
  sim::Faults faults;
  // A status of 0 means no fault is set. Any other is tied to the command's first byte, so the
  // identification requests before it still succeed and the refusal falls on the command itself.
  if (row.status) faults.status = {{row.wire[0], row.status}};
  a->SetFaults(faults);
  std::ostringstream out, err;
  EXPECT_EQ(prylctl::Run(row.words, out, err), row.code);
  EXPECT_EQ(out.str(), row.out);
  EXPECT_EQ(err.str(), row.err);
  // Six identification requests, then the command.
  auto requests = a->Requests();
  // Stops the test here on a wrong count, since back() on an empty list would be undefined. The
  // exact count also shows that a refused command is not sent a second time.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests.back(), row.wire);
  EXPECT_TRUE(b->Requests().empty());
}

// Statuses 1 and 3 each have their own text but share exit code 1, which means the device answered
// and refused. With --json a refusal is reported twice: as an object on standard output and as the
// plain line on standard error. The rows also put --json both before and after the command, and
// the object for off has no channel.
INSTANTIATE_TEST_SUITE_P(
    Commands, ChannelCommands,
    ::testing::Values(
        ChannelCommand{"Select3", {"select", "3"}, 0, 0, "Operation successful\n", "", {9, 0, 1, 2}},
        ChannelCommand{"Select8", {"select", "8"}, 0, 0, "Operation successful\n", "", {9, 0, 1, 7}},
        ChannelCommand{"Off", {"off"}, 0, 0, "All Channels disabled\n", "", {6, 0, 0}},
        ChannelCommand{"SelectRefused", {"select", "1"}, 1, 1, "", "prylctl: Unrecognized command\n", {9, 0, 1, 0}},
        ChannelCommand{"SelectJson", {"--json", "select", "2"}, 0, 0,
                       "{\"version\": 1, \"serial\": \"PRYLAAAAAAAA1\", \"command\": \"select\", \"channel\": 2, \"ok\": true, "
                       "\"status\": 0, \"message\": \"Operation successful\"}\n",
                       "", {9, 0, 1, 1}},
        ChannelCommand{"OffRefusedJson", {"off", "--json"}, 3, 1,
                       "{\"version\": 1, \"serial\": \"PRYLAAAAAAAA1\", \"command\": \"off\", \"ok\": false, \"status\": 3, "
                       "\"message\": \"Invalid string size\"}\n",
                       "prylctl: Invalid string size\n", {6, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// cycle: off, the delay, then select; a step that fails ends it with that step's words and exit
// code, and nothing after it is sent.
struct CycleCase {
  const char* name;
  std::vector<std::string_view> words;
  sim::Faults faults;  // of device A
  int code;
  std::string out, err;
  std::vector<Bytes> wire;  // after the six identification requests
};

void PrintTo(const CycleCase& row, std::ostream* out) { *out << row.name; }

class Cycle : public Prylctl, public ::testing::WithParamInterface<CycleCase> {};

// All rows run with the shortened read timeouts, though it is the unanswered off that would
// otherwise be slow. The two overrides change globals that other tests read too, so they are tied
// to this scope and end with it.
TEST_P(Cycle, SwitchesOffThenSelectsUnlessOffFailed) {
  const CycleCase& row = GetParam();
  simulated::ListDevices({{"PRYLAAAAAAAA1", a->PortName()}});
  ScopedOverride<std::int32_t> short_budget(USB_TIMEOUT_100ms, 1);
  ScopedOverride<serial::CommTimeouts> short_reads(MyCommTimeouts, ShortReads());
  a->SetFaults(row.faults);
  Outcome result = Invoke(row.words);
  EXPECT_EQ(result.code, row.code) << result.err;
  EXPECT_EQ(result.out, row.out);
  EXPECT_EQ(result.err, row.err);
  auto requests = a->Requests();
  // Must hold before the next comparison, because begin() + 6 on a shorter list would run past its
  // end.
  ASSERT_GE(requests.size(), 6u);
  // Compares everything sent after identification, not just the last request. A select that
  // followed a failed off, or a repeated off, would therefore show up as an extra entry.
  EXPECT_EQ(std::vector<Bytes>(requests.begin() + 6, requests.end()), row.wire);
  EXPECT_TRUE(b->Requests().empty());
}

const Bytes Off{6, 0, 0};
INSTANTIATE_TEST_SUITE_P(
    Commands, Cycle,
    ::testing::Values(
        CycleCase{"Cycle3", {"cycle", "3", "--delay", "0"}, {}, 0, "All Channels disabled\nOperation successful\n", "",
                  {Off, {9, 0, 1, 2}}},
        CycleCase{"Cycle8ByDefaultDelay", {"cycle", "8"}, {}, 0, "All Channels disabled\nOperation successful\n", "",
                  {Off, {9, 0, 1, 7}}},
        CycleCase{"OffRefusedSelectsNothing", {"cycle", "2", "--delay", "0"}, {.status = {{6, 1}}}, 1, "",
                  "prylctl: Unrecognized command\n", {Off}},
        CycleCase{"OffUnansweredSelectsNothing", {"cycle", "2", "--delay", "0"}, {.silent_command = 6}, 4, "",
                  "prylctl: The PRYL did not answer; the port is closed.\n", {Off}},
        CycleCase{"SelectRefused", {"cycle", "5", "--delay", "0.001"}, {.status = {{9, 3}}}, 1, "All Channels disabled\n",
                  "prylctl: Invalid string size\n", {Off, {9, 0, 1, 4}}},
        CycleCase{"Json", {"--json", "cycle", "4", "--delay", "0"}, {}, 0,
                  "{\"version\": 1, \"serial\": \"PRYLAAAAAAAA1\", \"command\": \"cycle\", \"channel\": 4, \"step\": "
                  "\"select\", \"ok\": true, \"status\": 0, \"message\": \"Operation successful\"}\n",
                  "", {Off, {9, 0, 1, 3}}},
        CycleCase{"JsonOffRefused", {"cycle", "4", "--json", "--delay", "0"}, {.status = {{6, 1}}}, 1,
                  "{\"version\": 1, \"serial\": \"PRYLAAAAAAAA1\", \"command\": \"cycle\", \"channel\": 4, \"step\": "
                  "\"off\", \"ok\": false, \"status\": 1, \"message\": \"Unrecognized command\"}\n",
                  "prylctl: Unrecognized command\n", {Off}}),
    [](const auto& info) { return std::string(info.param.name); });

// A delay is seconds from 0 to an hour with at most three decimals; what is not such a number is a
// usage error that names it. A delay that parses goes on to look for the PRYL (none here).
TEST_F(Prylctl, TheDelayIsSecondsUpToAnHour) {
  for (std::string_view bad : {"x", "", "1.2345", "3601", "3600.001", "1e3", "inf", "nan", ".5", "5.", "+1",
                               "0x10", "1,5", " 1", "99999999999999999999"}) {
    Outcome result = Invoke({"cycle", "2", "--delay", bad});
    EXPECT_EQ(result.code, 2) << bad;
    EXPECT_EQ(result.err, "prylctl: the delay \"" + std::string(bad) +
                              "\" is not a number of seconds from 0 to 3600 with at most three decimals, such as "
                              "0.5\nTry 'prylctl --help'.\n");
  }
  for (std::string_view good : {"0", "0.5", "3600", "3600.000", "0.001", "007"}) {
    Outcome result = Invoke({"cycle", "2", "--delay", good, "--serial", "PRYLCCCCCCCC3"});
    EXPECT_EQ(result.code, 3) << good << ": " << result.err;
    EXPECT_EQ(result.err, "prylctl: no PRYL found with serial number PRYLCCCCCCCC3\n") << good;
  }
  EXPECT_TRUE(a->Requests().empty());
}

// The delay runs from off's reply to select's request, and the thread sleeps through it: it
// takes a small part of the delay's time on the processor.
TEST(CycleDelay, LastsFromOffToSelectWithoutSpinning) {
  using Clock = std::chrono::steady_clock;
  // The simulator calls on_request on a thread of its own, so the arrivals need a lock. Both the
  // lock and the list are declared before the device because the callback holds references to
  // them: locals are destroyed in reverse order, so the device goes first.
  std::mutex lock;
  std::vector<Clock::time_point> arrivals;
  sim::Simulator device({.serial = "PRYLAAAAAAAA1", .on_request = [&](const std::vector<std::uint8_t>&) {
                           std::lock_guard guard(lock);
                           arrivals.push_back(Clock::now());
                         }});
  simulated::ListDevices({{"PRYLAAAAAAAA1", device.PortName()}});
  // This clock counts only the calling thread's processor time. The run happens on this thread, so
  // the simulator's work is not charged to it.
  timespec cpu_before{}, cpu_after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
  Outcome result = Invoke({"cycle", "1", "--delay", "1.5"});
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
  ASSERT_EQ(result.code, 0) << result.err;
  std::lock_guard guard(lock);
  // Six identification requests, then off at index 6 and select at index 7.
  ASSERT_EQ(arrivals.size(), 8u);
  // The gap is measured from the arrival of off's request, which comes slightly before its reply,
  // so a delay that starts at the reply can only make it longer. Only a lower bound is checked,
  // since a busy machine may stretch the gap.
  EXPECT_GE(arrivals[7] - arrivals[6], std::chrono::milliseconds(1500));
  // The nanosecond difference may be negative, and the sum is still right. From 0 s 900,000,000 ns
  // to 1 s 100,000,000 ns gives 1 - 0.8 = 0.2 seconds.
  const double cpu_seconds = double(cpu_after.tv_sec - cpu_before.tv_sec) + (cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
  // Half of the 1.5 second delay. A loop that polled the clock would use close to all of it, while
  // a sleeping thread uses next to nothing.
  EXPECT_LT(cpu_seconds, 0.75) << "the delay kept the processor busy";
}

TEST_F(Prylctl, SerialSelectsTheDevice) {
  // With two PRYLs listed, the serial number must lead to the second entry and leave the first one
  // unopened. Channel 5 goes out as 4.
  Outcome result = Invoke({"select", "5", "--serial", "PRYLBBBBBBBB2"});
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(a->Requests().empty());
  ASSERT_FALSE(b->Requests().empty());
  EXPECT_EQ(b->Requests().back(), (Bytes{9, 0, 1, 4}));

  result = Invoke({"--json", "info", "--serial", "PRYLBBBBBBBB2"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "{\"version\": 1, \"serial\": \"PRYLBBBBBBBB2\", \"port\": \"" + PortOf(*b) +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V2.1\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}\n");

  // A well-formed serial number that no listed device has is exit code 3, not a usage error, and
  // nothing reaches standard output.
  result = Invoke({"info", "--serial", "PRYLCCCCCCCC3"});
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "prylctl: no PRYL found with serial number PRYLCCCCCCCC3\n");
}

TEST_F(Prylctl, ListShowsEveryDeviceAndWhyOneCannotBeUsed) {
  Outcome result = Invoke({"list"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "PRYLAAAAAAAA1  " + PortOf(*a) + "  PRX-6120  bootloader V1.2  software V2.0  hardware V1.0\n" +
                            "PRYLBBBBBBBB2  " + PortOf(*b) + "  PRX-6120  bootloader V2.1  software V2.0  hardware V1.0\n");

  // B's port is held by another program.
  serial::OpenFailure why;
  serial::PortHandle held = serial::Open(simulated::PortPath(*b), why);
  ASSERT_NE(held, serial::InvalidPortHandle);
  result = Invoke({"list", "--json", "--wait-port", "0"});
  serial::Close(held);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "{\"version\": 1, \"devices\": [{\"serial\": \"PRYLAAAAAAAA1\", \"port\": \"" + PortOf(*a) +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V1.2\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}, {\"serial\": \"PRYLBBBBBBBB2\", \"port\": \"" + PortOf(*b) +
                            "\", \"error\": \"" + HeldBy(::getpid()) + "\"}]}\n");
}

// The plain line and the JSON object of a command that got no answer: no status in the object,
// since the device gave none.
TEST_F(Prylctl, ASilentDeviceIsATransportFailure) {
  // One short repeat instead of twenty long ones keeps the silent reads short.
  ScopedOverride<std::int32_t> short_budget(USB_TIMEOUT_100ms, 1);
  ScopedOverride<serial::CommTimeouts> short_reads(MyCommTimeouts, ShortReads());
  // Only the select request goes unanswered. Identification succeeds first, so the failure comes
  // on a port that is already open and in use, which is exit code 4 rather than the 3 of a device
  // that was never found.
  a->SetFaults({.silent_command = CommSetMUXAddress});
  struct Row {
    std::vector<std::string_view> words;
    std::string out;
  };
  // Both rows expect the same line on standard error, and --json adds an object on standard output
  // without replacing that line.
  const Row rows[] = {
      {{"select", "4", "--serial", "PRYLAAAAAAAA1"}, ""},
      {{"--json", "select", "4", "--serial", "PRYLAAAAAAAA1"},
       "{\"version\": 1, \"serial\": \"PRYLAAAAAAAA1\", \"command\": \"select\", \"channel\": 4, \"ok\": false, "
       "\"message\": \"The PRYL did not answer; the port is closed.\"}\n"},
  };
  for (const Row& row : rows) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(row.words, out, err), 4) << row.words[0];
    EXPECT_EQ(out.str(), row.out);
    EXPECT_EQ(err.str(), "prylctl: The PRYL did not answer; the port is closed.\n");
  }
}

// Why the first PRYL on the list could not be used, in the words info, select and off give;
// select and off name it, as a command that switches does among several PRYLs.
TEST_F(Prylctl, APortThatCannotBeUsedIsNamedWithTheReason) {
  sim::Simulator at_9600(sim::Options{.serial = "PRYLCCCCCCCC3", .baud = 9600});
  struct Row {
    std::string port;  // listed for the first PRYL
    bool held;         // another program has it open
    std::string reason;
  };
  const Row rows[] = {
      {a->PortName(), true, HeldBy(::getpid())},
      {at_9600.PortName(), false, "the port's line settings are not 115200 baud, 8 data bits, no parity"},
      {"pts/999999", false, "the port does not exist"},
      {"ttyS0/../sda", false, "the port's name is not one of a serial port"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    simulated::ListDevices({{"PRYLAAAAAAAA1", row.port}, {"PRYLBBBBBBBB2", b->PortName()}});
    serial::OpenFailure why;
    serial::PortHandle held = row.held ? serial::Open(simulated::PortPath(*a), why) : serial::InvalidPortHandle;
    for (auto words : {std::vector<std::string_view>{"info", "--wait-port", "0"},
                       {"select", "2", "--serial", "PRYLAAAAAAAA1", "--wait-port", "0"},
                       {"--json", "off", "--serial", "PRYLAAAAAAAA1", "--wait-port", "0"}}) {
      std::ostringstream out, err;
      EXPECT_EQ(prylctl::Run(words, out, err), 3) << words[0];
      EXPECT_EQ(out.str(), "");
      std::string which = words[0] == "info" ? "" : " with serial number PRYLAAAAAAAA1";
      EXPECT_EQ(err.str(), "prylctl: no PRYL found" + which + " (" + row.port + ": " + row.reason + ")\n");
    }
    if (held != serial::InvalidPortHandle) serial::Close(held);
  }
  EXPECT_TRUE(a->Requests().empty());
  EXPECT_TRUE(b->Requests().empty()) << "only the first PRYL is tried";
  EXPECT_TRUE(at_9600.Requests().empty());
}

// A port this user may not open, as the udev rule's absence leaves it: the message says how an
// account without a seat gets in. The run happens in a child without root's rights, since root
// opens any node.
TEST_F(Prylctl, APortThatMayNotBeOpenedPointsToTheUdevRule) {
  if (::geteuid() == 0 && OnlyRootIsMapped())
    GTEST_SKIP() << "this user namespace maps root alone: there is no other user to become";
  const std::string path = a->PortPath();
  struct stat original {};
  ASSERT_EQ(::stat(path.c_str(), &original), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    Outcome result = Invoke({"info"});
    bool named = result.code == 3 && result.err == "prylctl: no PRYL found (" + a->PortName() +
                                                      ": permission denied (see the udev rule in the README; an account without a desktop "
                                                      "seat, such as a CI runner's, gets access as a member of the "
                                                      "group dialout))\n";
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(path.c_str(), original.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "cannot give up root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the permission problem was not named";
  EXPECT_TRUE(a->Requests().empty());
}

// A folder of this test's own, made fresh below the temporary folder (TMPDIR's, else /tmp) and
// removed with what is in it: names made there meet no other run's, in another clone or not.
class OwnFolder {
 public:
  OwnFolder() {
    std::string pattern = ::testing::TempDir() + "prylctl-test.XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~OwnFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A port behind a folder this account may not search is told apart from one that is missing:
// the run happens in a child without root's rights, since root searches any folder.
TEST_F(Prylctl, DeviceBehindAFolderThatMayNotBeSearchedSaysSo) {
  if (::geteuid() == 0 && OnlyRootIsMapped())
    GTEST_SKIP() << "this user namespace maps root alone: there is no other user to become";
  OwnFolder own;
  ASSERT_TRUE(own.Made());
  const std::filesystem::path folder = own / "prylctl-closed";
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(a->PortPath(), folder / "pryl");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::string path = (folder / "pryl").string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    Outcome result = Invoke({"select", "2", "--device", path});
    ::_exit(result.code == 3 && result.err == "prylctl: " + path +
                                                  " cannot be looked up: this account may not search a folder on its path\n"
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "cannot give up root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder that may not be searched was not named";
  EXPECT_TRUE(a->Requests().empty());
}

// A serial number may hold a quote or a backslash; the JSON keeps it one string.
TEST_F(Prylctl, JsonEscapesQuotesAndBackslashesInASerialNumber) {
  // The serial number itself is PRYL"AB\CD01. In JSON both special characters gain a backslash,
  // giving PRYL\"AB\\CD01, and the expected text below escapes that once more for C++.
  sim::Simulator odd(sim::Options{.serial = "PRYL\"AB\\CD01"});
  simulated::ListDevices({{"PRYL\"AB\\CD01", odd.PortName()}});
  Outcome result = Invoke({"--json", "info"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"version\": 1, \"serial\": \"PRYL\\\"AB\\\\CD01\", \"port\": \"" + odd.PortName() +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V1.2\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}\n");
  // list builds its objects inside an array, so its escaping is checked as well. The start of the
  // output is enough, as the remaining fields hold nothing that needs escaping.
  result = Invoke({"list", "--json"});
  EXPECT_TRUE(result.out.starts_with("{\"version\": 1, \"devices\": [{\"serial\": \"PRYL\\\"AB\\\\CD01\", "))
      << result.out;
}

TEST_F(Prylctl, NoDeviceOnTheList) {
  // Empties the list that SetUp filled. Even list ends with exit code 3 when there is nothing to
  // show, unlike the case where it has an unusable device to name.
  memory_store::Table().Clear();
  for (auto words : {std::vector<std::string_view>{"list"}, {"info"}, {"off"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(words, out, err), 3) << words[0];
    EXPECT_NE(err.str().find("no PRYL found"), std::string::npos) << words[0];
  }
}

TEST_F(Prylctl, BadArgumentsAreUsageErrorsThatTouchNoPort) {
  struct Row {
    std::vector<std::string_view> words;
    std::string names;
  };
  const Row rows[] = {
      {{"select", "0"}, "\"0\""},
      {{"select", "9"}, "\"9\""},
      {{"select", "x"}, "\"x\""},
      {{"select", "3x"}, "\"3x\""},
      {{"select"}, "select needs"},
      {{"toggle"}, "unknown command toggle"},
      {{"info", "--verbose"}, "unknown option --verbose"},
      {{"info", "--serial", "PRYL0000000001"}, "\"PRYL0000000001\""},
      {{"info", "--serial"}, "--serial needs"},
      {{"info", "--serial", "PRYLAAAAAAAA\xc3\xa9\xc3\xa9"},
       "\"PRYLAAAAAAAA\xc3\xa9\xc3\xa9\" is not 1 to 13 characters long"},
      {{"select", "3", "--serial", "PRYLAAAAAAAA1", "--serial", "PRYLBBBBBBBB2"}, "--serial is given twice"},
      {{"off", "--device", "/dev/null", "--device", "/dev/null"}, "--device is given twice"},
      {{"wait", "--timeout", "1", "--timeout", "2"}, "--timeout is given twice"},
      {{"cycle", "1", "--delay", "0", "--delay", "1"}, "--delay is given twice"},
      {{"--wait-port", "1", "info", "--wait-port", "1"}, "--wait-port is given twice"},
      {{"--json", "list", "--json"}, "--json is given twice"},
      {{"off", "extra"}, "unexpected argument extra"},
      {{"wait", "--timeout"}, "--timeout needs"},
      {{"wait", "--timeout", "soon"}, "\"soon\""},
      {{"wait", "--timeout", "-1"}, "\"-1\""},
      {{"info", "--timeout", "5"}, "only wait takes --timeout"},
      {{"cycle"}, "cycle needs a channel number from 1 to 8"},
      {{"cycle", "9"}, "\"9\""},
      {{"cycle", "2", "3"}, "unexpected argument 3"},
      {{"cycle", "2", "--delay"}, "--delay needs"},
      {{"select", "2", "--delay", "1"}, "only cycle takes --delay"},
      {{"off", "--delay", "1"}, "only cycle takes --delay"},
      {{"info", "--wait-port", "soon"}, "the port's wait \"soon\" is not a number of seconds from 0 to 3600"},
      {{"off", "--wait-port", "3601"}, "\"3601\""},
      {{"select", "2", "--wait-port", "0.5"}, "\"0.5\""},
      {{"wait", "--wait-port", "1"}, "wait takes no --wait-port: its --timeout covers a port in use"},
      {{}, "no command"},
  };
  for (const Row& row : rows) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(row.words, out, err), 2) << row.names;
    EXPECT_EQ(out.str(), "") << row.names;
    EXPECT_NE(err.str().find(row.names), std::string::npos) << err.str();
  }
  // The limit counts characters, as its message says: 13 of two bytes each are within it.
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += "\xc3\xa9";
  Outcome within = Invoke({"info", "--serial", thirteen});
  EXPECT_EQ(within.code, 3) << within.err;
  EXPECT_TRUE(a->Requests().empty());
  EXPECT_TRUE(b->Requests().empty());
}

// A PRYL chosen by its port, and the refusals that keep a command off the wrong device. In the
// words, @A and @B stand for the simulators' device paths and @link for a link to B's, as
// /dev/pryl/<serial> is one; @C for a third simulator that is on the list under another serial.
TEST_F(Prylctl, DeviceChoosesThePortAndRefusesWhatIsNoPryl) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    int code;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error; empty: none
    bool a_switched, b_switched;
  };
  sim::Options other;
  other.serial = "PRYLCCCCCCCC3";
  sim::Simulator c(other);
  sim::Simulator slow({.serial = "PRYLDDDDDDDD4", .baud = 9600});
  // C answers with its own serial number where the list names another: discovery's check fails.
  simulated::ListDevices({{"PRYLAAAAAAAA1", a->PortName()},
                          {"PRYLBBBBBBBB2", b->PortName()},
                          {"PRYLEEEEEEEE5", c.PortName()},
                          {"PRYLDDDDDDDD4", slow.PortName()}});
  sim::Simulator unlisted;
  OwnFolder own;
  ASSERT_TRUE(own.Made());
  const std::string link = own / "prylctl-device-link";
  std::filesystem::create_symlink(b->PortPath(), link);
  const std::string loop = own / "prylctl-loop-1", dangling = own / "prylctl-dangling";
  std::filesystem::create_symlink(loop + "2", loop);
  std::filesystem::create_symlink(loop, loop + "2");
  std::filesystem::create_symlink("/dev/prylctl-test-none", dangling);
  const Row rows[] = {
      {"by path", {"select", "3", "--device", "@A"}, 0, "Operation successful", "", true, false},
      {"by link", {"off", "--device", "@link"}, 0, "All Channels disabled", "", false, true},
      {"device and serial agree", {"select", "3", "--device", "@A", "--serial", "PRYLAAAAAAAA1"}, 0, "Operation successful", "", true, false},
      {"device and serial differ", {"select", "3", "--device", "@A", "--serial", "PRYLBBBBBBBB2"}, 3, "",
       "is the PRYL with serial number PRYLAAAAAAAA1, not PRYLBBBBBBBB2", false, false},
      {"info by link", {"info", "--device", "@link"}, 0, "PRYLBBBBBBBB2  " + b->PortName(), "", false, false},
      {"no such path", {"info", "--device", "/dev/prylctl-test-none"}, 3, "", "/dev/prylctl-test-none does not exist", false, false},
      {"a link to nothing", {"info", "--device", "@dangling"}, 3, "", "prylctl-dangling does not exist", false, false},
      {"a loop of links", {"select", "2", "--device", "@loop"}, 3, "", "prylctl-loop-1 leads into a loop of links", false, false},
      {"not a device", {"info", "--device", "/tmp"}, 3, "", "/tmp is not a serial port", false, false},
      {"not on the list", {"select", "3", "--device", "@U"}, 3, "", "is not a PRYL: no USB serial device with the PRYL's vendor and product IDs", false, false},
      {"no PRYL's port", {"info", "--device", "/dev/null"}, 3, "", "prylctl: /dev/null is not a PRYL", false, false},
      {"serial not the list's", {"select", "3", "--device", "@C"}, 3, "", "the device on the port did not identify as a PRYL", false, false},
      {"line settings", {"select", "3", "--device", "@D"}, 3, "", "line settings are not 115200 baud", false, false},
      {"select without a choice", {"select", "3"}, 2, "",
       "4 PRYLs are connected (PRYLAAAAAAAA1 on " + a->PortName() + ", PRYLBBBBBBBB2 on " + b->PortName() +
           ", PRYLEEEEEEEE5 on " + c.PortName() + ", PRYLDDDDDDDD4 on " + slow.PortName() +
           "); choose one with --serial SERIAL or --device PORT",
       false, false},
      {"off without a choice", {"off"}, 2, "", "choose one with --serial SERIAL or --device PORT", false, false},
      {"cycle without a choice", {"cycle", "2", "--delay", "0"}, 2, "", "4 PRYLs are connected (", false, false},
      {"cycle by path", {"cycle", "2", "--delay", "0", "--device", "@link"}, 0, "All Channels disabled\nOperation successful", "", false, true},
      {"info takes the first", {"info"}, 0, "PRYLAAAAAAAA1  " + a->PortName(), "", false, false},
      {"list takes no device", {"list", "--device", "@A"}, 2, "", "list takes no --device", false, false},
      {"device needs a port", {"info", "--device"}, 2, "", "--device needs a port", false, false},
      {"version", {"--version"}, 0, "prylctl 1.0\n", "", false, false},
  };
  for (const Row& row : rows) {
    std::vector<std::string> expanded;
    for (std::string word : row.words) {
      if (word == "@A") word = a->PortPath();
      if (word == "@link") word = link;
      if (word == "@loop") word = loop;
      if (word == "@dangling") word = dangling;
      if (word == "@C") word = c.PortPath();
      if (word == "@D") word = slow.PortPath();
      if (word == "@U") word = unlisted.PortPath();
      expanded.push_back(word);
    }
    std::vector<std::string_view> words(expanded.begin(), expanded.end());
    a->ClearRequests();
    b->ClearRequests();
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(words, out, err), row.code) << row.name << ": " << err.str();
    EXPECT_NE(out.str().find(row.out), std::string::npos) << row.name << ": " << out.str();
    if (row.err.empty()) EXPECT_EQ(err.str(), "") << row.name;
    else EXPECT_NE(err.str().find(row.err), std::string::npos) << row.name << ": " << err.str();
    // A switched PRYL got its command last; any other was at most identified.
    for (auto [device, switched] : {std::pair{a.get(), row.a_switched}, std::pair{b.get(), row.b_switched}}) {
      auto requests = device->Requests();
      bool got_command = !requests.empty() && (requests.back()[0] == CommSetMUXAddress ||
                                               requests.back()[0] == CommSetDeviceDefaultState);
      EXPECT_EQ(got_command, switched) << row.name;
    }
  }
  EXPECT_TRUE(unlisted.Requests().empty());
}

// PRYLs that the device list leaves out, as Linux's list does for a serial number another PRYL
// has (or has but for the case of its letters), none, or one a key cannot carry: counted by the
// commands that switch, named by list, and refused with the reason by --serial and --device. In
// the words and texts, @A and @T stand for the device paths of A (listed) and of its twin T (left
// out), {A} and {T} for their port names.
TEST_F(Prylctl, PrylsTheListLeavesOutAreCountedAndNamed) {
  using Reason = registry::LeftOut::Reason;
  // Has the same serial number as A and is a separate device on a port of its own. It is never
  // listed, only left out, so any request it receives would mean the tool opened a port it should
  // have refused.
  sim::Simulator twin({.serial = "PRYLAAAAAAAA1"});
  const std::wstring ids(PRYL_VID_PID), t_port = text::WidenAscii(twin.PortName()), a_port = text::WidenAscii(a->PortName());
  // The fields are the hardware ids, the serial number, the device's own port, the reason, and the
  // port of the listed PRYL that already holds the serial number. That last one is empty when no
  // other device is involved.
  const registry::LeftOut same_serial{ids, L"PRYLAAAAAAAA1", t_port, Reason::SameSerial, a_port};
  const registry::LeftOut other_case{ids, L"prylAAAAAAAA1", t_port, Reason::SameSerial, a_port};
  const registry::LeftOut no_serial{ids, L"", t_port, Reason::NoSerial, L""};
  const registry::LeftOut spaced{ids, L"PRYL 3", t_port, Reason::UnusableSerial, L""};
  // Everything but the hardware ids matches the twin. It must be ignored all the same, since the
  // ids decide whether a left-out device counts as a PRYL.
  const registry::LeftOut other_maker{L"USB\\VID_1234&PID_4C19\\", L"PRYLAAAAAAAA1", t_port, Reason::SameSerial, a_port};
  // Used both for select refused by path and for list's entry. The {A} in it is still a mark here
  // and is replaced when the expected text is expanded.
  const std::string same_text = "left out of the device list: the PRYL on {A} has the same serial number, and the list "
                                "holds one entry per serial number";
  struct Row {
    const char* name;
    bool a_listed;
    std::vector<registry::LeftOut> left_out;
    std::vector<std::string> words;
    int code;
    std::string out, err;  // all of standard error; a part of standard output
    bool a_switched;
  };
  // A shared serial number is refused with exit code 2 even though A is listed and could be
  // opened, because the number no longer says which device is meant. wait refuses at once despite
  // its 30 seconds, as waiting would not settle the question. Naming A's port does settle it, and
  // so A is switched. When the only PRYL is one left out, select exits with 3 and gives the
  // reason, while list shows the device and exits with 0.
  const Row rows[] = {
      {"select counts the twin", true, {same_serial}, {"select", "3"}, 2, "",
       "prylctl: 2 PRYLs are connected (PRYLAAAAAAAA1 on {A}, PRYLAAAAAAAA1 on {T}); choose one with --serial SERIAL "
       "or --device PORT\n", false},
      {"off counts one without a serial", true, {no_serial}, {"off"}, 2, "",
       "prylctl: 2 PRYLs are connected (PRYLAAAAAAAA1 on {A}, (no serial number) on {T}); choose one with --serial "
       "SERIAL or --device PORT\n", false},
      {"cycle counts one the key cannot carry", true, {spaced}, {"cycle", "1", "--delay", "0"}, 2, "",
       "prylctl: 2 PRYLs are connected (PRYLAAAAAAAA1 on {A}, PRYL 3 on {T}); choose one with --serial SERIAL or "
       "--device PORT\n", false},
      {"another maker's device is not counted", true, {other_maker}, {"select", "3"}, 0, "Operation successful", "", true},
      {"serial shared", true, {same_serial}, {"select", "3", "--serial", "PRYLAAAAAAAA1"}, 2, "",
       "prylctl: 2 PRYLs have the serial number PRYLAAAAAAAA1 (PRYLAAAAAAAA1 on {A}, PRYLAAAAAAAA1 on {T}); choose one "
       "with --device PORT\n", false},
      {"serial shared but for case", true, {other_case}, {"--json", "info", "--serial", "PRYLAAAAAAAA1"}, 2, "",
       "prylctl: 2 PRYLs have the serial number PRYLAAAAAAAA1 or one that differs from it only in case "
       "(PRYLAAAAAAAA1 on {A}, prylAAAAAAAA1 on {T}); choose one with --device PORT\n", false},
      {"wait does not wait for a shared serial", true, {same_serial}, {"wait", "--serial", "PRYLAAAAAAAA1", "--timeout", "30"}, 2, "",
       "prylctl: 2 PRYLs have the serial number PRYLAAAAAAAA1 (PRYLAAAAAAAA1 on {A}, PRYLAAAAAAAA1 on {T}); choose one "
       "with --device PORT\n", false},
      {"a serial the list cannot carry", false, {spaced}, {"select", "3", "--serial", "PRYL 3"}, 3, "",
       "prylctl: no PRYL found with serial number PRYL 3 ({T}: left out of the device list: its serial number \"PRYL 3\" "
       "has characters that the list cannot carry (it takes printable ASCII without spaces and backslashes))\n", false},
      {"the one PRYL has no serial", false, {no_serial}, {"select", "3"}, 3, "",
       "prylctl: no PRYL found ({T}: left out of the device list: it has no serial number, by which the list names "
       "each PRYL)\n", false},
      {"device on the twin", true, {same_serial}, {"select", "3", "--device", "@T"}, 3, "",
       "prylctl: @T has the PRYL's vendor and product IDs, but is " + same_text + "\n", false},
      {"device on the twin of another case", true, {other_case}, {"off", "--device", "@T"}, 3, "",
       "prylctl: @T has the PRYL's vendor and product IDs, but is left out of the device list: the PRYL on {A} has the "
       "serial number PRYLAAAAAAAA1, which differs from this one's only in case, and the list holds one entry per "
       "serial number, whatever the case of its letters\n", false},
      {"device on the listed one", true, {same_serial}, {"select", "3", "--device", "@A"}, 0, "Operation successful", "", true},
      {"info takes the listed one", true, {same_serial}, {"info"}, 0, "PRYLAAAAAAAA1  {A}  PRX-6120", "", false},
      {"list names both", true, {same_serial}, {"list"}, 0,
       "PRYLAAAAAAAA1  {A}  PRX-6120  bootloader V1.2  software V2.0  hardware V1.0\n"
       "PRYLAAAAAAAA1  {T}  unavailable: " + same_text + "\n", "", false},
      {"list of one without a serial", false, {no_serial}, {"--json", "list"}, 0,
       "{\"version\": 1, \"devices\": [{\"serial\": \"\", \"port\": \"{T}\", \"error\": \"left out of the device list: it "
       "has no serial number, by which the list names each PRYL\"}]}\n", "", false},
  };
  // Replaces each mark wherever it occurs, in command words and expected texts alike. The search
  // restarts from the beginning after every replacement, and it ends because the port names and
  // paths put in contain none of the marks.
  auto expand = [&](std::string text) {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@A", a->PortPath()}, {"@T", twin.PortPath()},
                               {"{A}", a->PortName()}, {"{T}", twin.PortName()}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Listing has to come before the left-out devices are added, since it also drops those of the
    // row before. The expected counts depend on that: each of the counting rows says 2 PRYLs, not
    // a growing number.
    simulated::ListDevices(row.a_listed ? std::vector<simulated::Listed>{{"PRYLAAAAAAAA1", a->PortName()}}
                                        : std::vector<simulated::Listed>{});
    for (const registry::LeftOut& device : row.left_out) memory_store::Table().LeaveOut(device);
    std::vector<std::string> expanded;
    for (const std::string& word : row.words) expanded.push_back(expand(word));
    a->ClearRequests();
    Outcome result = Invoke(std::vector<std::string_view>(expanded.begin(), expanded.end()));
    EXPECT_EQ(result.code, row.code);
    // Here an empty expected text means that nothing may be printed. It needs its own branch,
    // because searching for an empty text would succeed on any output.
    if (row.out.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(expand(row.out)), std::string::npos) << result.out;
    }
    EXPECT_EQ(result.err, expand(row.err));
    auto requests = a->Requests();
    // Checking for select's command is enough, because the rows that expect A to be switched all
    // use select. The off and cycle rows are refused before anything is sent.
    EXPECT_EQ(!requests.empty() && requests.back()[0] == CommSetMUXAddress, row.a_switched);
  }
  EXPECT_TRUE(twin.Requests().empty()) << "a PRYL the list leaves out is never opened";
}

TEST_F(Prylctl, WaitOnAPortNamesItWhenTheTimeoutPasses) {
  // A timeout of 0 still allows one look at the port, and the message ends with what that look
  // found.
  Outcome result = Invoke({"wait", "--device", "/dev/prylctl-test-none", "--timeout", "0"});
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.err,
            "prylctl: no PRYL on /dev/prylctl-test-none appeared within 0 s (/dev/prylctl-test-none does not exist)\n");
  result = Invoke({"wait", "--device", b->PortPath(), "--timeout", "5"});
  EXPECT_EQ(result.code, 0) << result.err;
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // output begins with B's serial number.
  EXPECT_EQ(result.out.rfind("PRYLBBBBBBBB2  ", 0), 0u) << result.out;
  EXPECT_TRUE(a->Requests().empty());
}

// Here ports are announced, as udev's monitor does on Linux, by the test itself, each once the
// wait has made its look before; the once-a-second looks are put off beyond the wait's timeout,
// so that each look after the first is one that an announcement brought.
constexpr std::int32_t AnHourMs = 60 * 60 * 1000;

TEST_F(Prylctl, WaitReturnsOnceTheAnnouncedPrylIdentifies) {
  ScopedOverride<std::int32_t> no_pace(port_events::PollIntervalMs, AnHourMs);
  a->SetFaults({.garbage = true});  // on the list, but not answering as a PRYL yet
  std::thread comes_up([this] {
    // A request is answered as the faults were when it came: the look at start's and the first
    // announcement's with garbage, whatever the faults are set to afterwards.
    if (!a->WaitForRequests(1, 20'000)) return;
    announced::Announce(true, text::WidenAscii(a->PortName()));
    if (!a->WaitForRequests(2, 20'000)) return;
    a->SetFaults({});
    a->ClearRequests();
    announced::Announce(true, text::WidenAscii(a->PortName()));
  });
  Outcome result = Invoke({"--json", "wait", "--timeout", "20"});
  comes_up.join();
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"version\": 1, \"serial\": \"PRYLAAAAAAAA1\", \"port\": \"" + PortOf(*a) +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V1.2\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}\n");
  // After the second announcement, one identification: its identity request, then the versions'.
  auto requests = a->Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests.front(), (Bytes{1, 0, 0}));
}

// A port announced on which nothing identifies as a PRYL: the wait looks once for the
// announcement and then sleeps until its timeout, and does not spin on an announcement it has
// seen. What a user would see of a spin: the port opened over and over (identity requests on the
// wire where something answers), the processor taken whole.
TEST_F(Prylctl, WaitLooksOncePerAnnouncementAndOtherwiseSleeps) {
  ScopedOverride<std::int32_t> no_pace(port_events::PollIntervalMs, AnHourMs);
  struct Row {
    const char* name;
    bool held;  // by another program: each look costs no request, and next to no time
  };
  const Row rows[] = {{"the PRYL answers garbage", false}, {"another program holds the port", true}};
  a->SetFaults({.garbage = true});
  auto processor_time = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    a->ClearRequests();
    std::optional<HeldElsewhere> holder;
    if (row.held) {
      ASSERT_TRUE(holder.emplace(a->PortPath(), HeldElsewhere::How::Flock, HeldElsewhere::UntilDestroyed).Held());
    }
    OpenCounter opens(a->PortPath());
    ASSERT_TRUE(opens.Watching());
    // The announcement comes once the wait has opened the port for its first look.
    int first_open = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(first_open, a->PortPath().c_str(), IN_OPEN), 0);
    std::thread announces([this, first_open] {
      pollfd opened{first_open, POLLIN, 0};
      if (::poll(&opened, 1, 20'000) == 1) announced::Announce(true, text::WidenAscii(a->PortName()));
      ::close(first_open);
    });
    const auto wall_start = std::chrono::steady_clock::now();
    const auto processor_start = processor_time();
    Outcome result = Invoke({"wait", "--serial", "PRYLAAAAAAAA1", "--timeout", "2"});
    const auto processor = processor_time() - processor_start;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    announces.join();
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.err, "prylctl: no PRYL with serial number PRYLAAAAAAAA1 appeared within 2 s" +
                              (row.held ? " (" + PortOf(*a) + ": " + HeldBy(holder->Pid()) + ")" : std::string()) + "\n");
    // The look at start, the one at the announcement, and at most one more when the time is up
    // (none where the announcement's look ended after it).
    int looks = opens.Opens();
    EXPECT_GE(looks, 2);
    EXPECT_LE(looks, 3);
    auto requests = a->Requests();
    EXPECT_EQ(requests.size(), row.held ? 0u : static_cast<std::size_t>(looks));
    for (const Bytes& request : requests) EXPECT_EQ(request, (Bytes{1, 0, 0}));
    // Waiting costs the processor next to nothing. The bound is generous for an emulator's first
    // run of this code; a busy machine lowers the share, never raises it.
    using std::chrono::milliseconds, std::chrono::duration_cast;
    EXPECT_LT(processor * 2, wall) << "the wait used " << duration_cast<milliseconds>(processor).count()
                                   << " ms of processor time in " << duration_cast<milliseconds>(wall).count() << " ms";
  }
}

// A PRYL that stays silent on its listed port, and no announcement: the looks come once a second
// and each ends within its short reads, so several fit in the timeout.
TEST_F(Prylctl, WaitLooksOnceASecondAtASilentPryl) {
  // Silent from the first request on, so no look gets past the identity request.
  a->SetFaults({.silent_after = 0});
  Outcome result = Invoke({"wait", "--serial", "PRYLAAAAAAAA1", "--timeout", "1"});
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.err, "prylctl: no PRYL with serial number PRYLAAAAAAAA1 appeared within 1 s\n");
  // One identity request a look, the first at start and another at least a second later.
  auto requests = a->Requests();
  // Only a lower bound, as the number of looks depends on timing. The loop after it shows that
  // none of them went on to a second kind of request, nor sent a command.
  EXPECT_GE(requests.size(), 2u);
  for (const Bytes& request : requests) EXPECT_EQ(request, (Bytes{1, 0, 0}));
}

TEST_F(Prylctl, WaitEndsWithExitThreeWhenTheTimeoutPasses) {
  struct Row {
    std::vector<std::string_view> words;
    std::string err;
  };
  const Row rows[] = {
      {{"wait", "--serial", "PRYLCCCCCCCC3", "--timeout", "1"},
       "prylctl: no PRYL with serial number PRYLCCCCCCCC3 appeared within 1 s\n"},
      {{"wait", "--timeout", "0"}, "prylctl: no PRYL appeared within 0 s\n"},
  };
  simulated::ListDevices({{"PRYLBBBBBBBB2", b->PortName()}});
  b->SetFaults({.garbage = true});
  for (const Row& row : rows) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(row.words, out, err), 3) << row.err;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), row.err);
  }
  EXPECT_TRUE(a->Requests().empty());

  // The wanted PRYL is listed, but its port is held by another program: the timeout says so, in
  // the words info uses.
  serial::OpenFailure why;
  serial::PortHandle held = serial::Open(simulated::PortPath(*b), why);
  ASSERT_NE(held, serial::InvalidPortHandle);
  Outcome waited = Invoke({"wait", "--serial", "PRYLBBBBBBBB2", "--timeout", "0"});
  Outcome info = Invoke({"info", "--serial", "PRYLBBBBBBBB2", "--wait-port", "0"});
  serial::Close(held);
  const std::string why_text = " (" + PortOf(*b) + ": " + HeldBy(::getpid()) + ")\n";
  EXPECT_EQ(waited.code, 3);
  EXPECT_EQ(waited.err, "prylctl: no PRYL with serial number PRYLBBBBBBBB2 appeared within 0 s" + why_text);
  EXPECT_EQ(info.err, "prylctl: no PRYL found with serial number PRYLBBBBBBBB2" + why_text);
}

// An option's value and the channel of select and cycle are the next word: missing, or looking
// like an option (a lab file's serial number "--help", say), it is a usage error for every
// command, before or after the command's words, and nothing is sent. --help and --version answer
// only where an option may stand.
TEST_F(Prylctl, AValueThatLooksLikeAnOptionIsAUsageError) {
  struct Option {
    std::string_view name, needs, good;
  };
  const Option options[] = {{"--serial", "a serial number", "PRYLAAAAAAAA1"},
                            {"--device", "a port", "/dev/null"},
                            {"--timeout", "a number of seconds", "0"},
                            {"--delay", "a number of seconds", "0"},
                            {"--wait-port", "a number of seconds", "0"}};
  const std::vector<std::vector<std::string_view>> commands = {{"list"}, {"info"}, {"select", "3"}, {"off"},
                                                                {"cycle", "3"}, {"wait"}};
  const std::string_view option_like[] = {"-h", "--help", "--version", "--json", "-x", "-1", "-"};
  auto expect_usage_error = [&](const std::vector<std::string_view>& words, const std::string& problem) {
    Outcome result = Invoke(words);
    std::string line;
    for (std::string_view word : words) line += std::string(word) + " ";
    EXPECT_EQ(result.code, 2) << line;
    EXPECT_EQ(result.out, "") << line;
    EXPECT_EQ(result.err, "prylctl: " + problem + "\nTry 'prylctl --help'.\n") << line;
  };
  for (const Option& option : options) {
    for (const auto& command : commands) {
      std::vector<std::string_view> missing = command;
      missing.push_back(option.name);
      expect_usage_error(missing, std::string(option.name) + " needs " + std::string(option.needs));
      for (std::string_view value : option_like) {
        const std::string problem = std::string(option.name) + " needs " + std::string(option.needs) + "; \"" +
                                    std::string(value) + "\" looks like an option";
        std::vector<std::string_view> after = command, before{option.name, value};
        after.insert(after.end(), {option.name, value});
        before.insert(before.end(), command.begin(), command.end());
        expect_usage_error(after, problem);
        expect_usage_error(before, problem);
      }
    }
  }
  for (std::string_view command : {"select", "cycle"}) {
    expect_usage_error({command}, std::string(command) + " needs a channel number from 1 to 8");
    for (std::string_view value : option_like)
      expect_usage_error({command, value, "--serial", "PRYLAAAAAAAA1"},
                         std::string(command) + " needs a channel number from 1 to 8; \"" + std::string(value) +
                             "\" looks like an option");
  }
  // Where an option may stand, help and version answer, whatever follows.
  struct Answered {
    std::vector<std::string_view> words;
    std::string out;  // the start of standard output
  };
  const Answered answered[] = {
      {{"--help"}, "Usage: prylctl"},
      {{"-h", "--serial"}, "Usage: prylctl"},
      {{"select", "3", "--help"}, "Usage: prylctl"},
      {{"--serial", "PRYLAAAAAAAA1", "--version"}, "prylctl 1.0\n"},
      {{"cycle", "2", "--delay", "0", "-h"}, "Usage: prylctl"},
      {{"info", "--version", "--device"}, "prylctl 1.0\n"},
  };
  for (const Answered& row : answered) {
    Outcome result = Invoke(row.words);
    EXPECT_EQ(result.code, 0) << row.words[0];
    EXPECT_TRUE(result.out.starts_with(row.out)) << result.out;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_TRUE(a->Requests().empty());
  EXPECT_TRUE(b->Requests().empty());
}

// A port that another process holds is waited for on a back-off: the command goes on once the
// holder lets go, and when the time for waiting is up the message names the holder. Each try is
// one open of the node, and a few tries a second are all there is. In the texts, {A} stands for
// A's port name and {pid} for the holder's process.
TEST_F(Prylctl, APortInUseIsWaitedForThenItsHolderIsNamed) {
  using How = HeldElsewhere::How;
  const int forever = HeldElsewhere::UntilDestroyed;
  const std::string held_by = "({A}: the port is in use, held by pid {pid} ({holder}))\n";
  struct Row {
    const char* name;
    How how;
    int hold_ms;
    std::vector<std::string> words;
    int code;
    std::string out, err;  // a part of standard output; all of standard error
    int least_opens, most_opens;  // of A's port, over the run
  };
  const Row rows[] = {
      {"select goes on once let go", How::Flock, 1000, {"select", "3", "--serial", "PRYLAAAAAAAA1", "--wait-port", "30"},
       0, "Operation successful", "", 2, 15},
      {"by the default wait", How::Flock, 1000, {"off", "--device", "@A"}, 0, "All Channels disabled", "", 2, 15},
      {"cycle", How::Flock, 1000, {"cycle", "2", "--delay", "0", "--serial", "PRYLAAAAAAAA1", "--wait-port", "30"}, 0,
       "All Channels disabled\nOperation successful", "", 2, 15},
      {"list", How::Flock, 1000, {"list", "--wait-port", "30"}, 0, "PRYLAAAAAAAA1  {A}  PRX-6120", "", 2, 15},
      {"the holder named when the time is up", How::Flock, forever,
       {"info", "--serial", "PRYLAAAAAAAA1", "--wait-port", "1"}, 3, "",
       "prylctl: no PRYL found with serial number PRYLAAAAAAAA1 " + held_by, 2, 15},
      {"by device", How::Flock, forever, {"select", "1", "--device", "@A", "--wait-port", "1"}, 3, "",
       "prylctl: @A: the port is in use, held by pid {pid} ({holder})\n", 2, 15},
      {"0 fails at once", How::Flock, forever, {"select", "3", "--serial", "PRYLAAAAAAAA1", "--wait-port", "0"}, 3, "",
       "prylctl: no PRYL found with serial number PRYLAAAAAAAA1 " + held_by, 1, 1},
      {"a holder without a flock is not seen", How::ExclusiveFlag, forever,
       {"select", "3", "--serial", "PRYLAAAAAAAA1", "--wait-port", "0"}, 3, "",
       "prylctl: no PRYL found with serial number PRYLAAAAAAAA1 ({A}: the port is in use by another program "
       "(prylctl cannot see which))\n", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeldElsewhere holder(a->PortPath(), row.how, row.hold_ms);
    ASSERT_TRUE(holder.Held());
    auto expand = [&](std::string text) {
      for (auto [mark, value] : {std::pair<std::string, std::string>{"@A", a->PortPath()}, {"{A}", a->PortName()},
                                 {"{pid}", std::to_string(holder.Pid())},
                                 {"{holder}", ProgramOf(holder.Pid())}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
      return text;
    };
    std::vector<std::string> expanded;
    for (const std::string& word : row.words) expanded.push_back(expand(word));
    OpenCounter counter(a->PortPath());
    ASSERT_TRUE(counter.Watching());
    a->ClearRequests();
    Outcome result = Invoke(std::vector<std::string_view>(expanded.begin(), expanded.end()));
    EXPECT_EQ(result.code, row.code) << result.err;
    EXPECT_NE(result.out.find(expand(row.out)), std::string::npos) << result.out;
    EXPECT_EQ(result.err, expand(row.err));
    const int opens = counter.Opens();
    EXPECT_GE(opens, row.least_opens);
    EXPECT_LE(opens, row.most_opens) << "the wait tried the port " << opens << " times: it spins";
    EXPECT_EQ(!a->Requests().empty(), row.code == 0) << "the held port got requests";
  }
}

// ---- A PRYL chosen once, at the command's start

// Waits until the watched node is opened, or until `ended` is readable (then false): a command's
// tries on a held port are such opens.
bool OpenedOrEnded(int watch, int ended) {
  for (;;) {
    pollfd told[2]{{watch, POLLIN, 0}, {ended, POLLIN, 0}};
    if (::poll(told, 2, -1) < 0 || told[1].revents) return false;
    alignas(inotify_event) char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    for (char* at = events; n > 0 && at < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->mask & IN_OPEN) return true;
      at += sizeof(inotify_event) + event->len;
    }
  }
}

// A is the one PRYL listed, its port held by another process. Once the command has tried A's port,
// B is listed ahead of A (under its own serial number, or under A's, as the list keeps the first of
// two), and the holder lets go after the command's next try: B never gets a request, and a command
// that would have refused the two at its start refuses them now, having sent nothing.
TEST_F(Prylctl, APrylListedWhileThePortIsWaitedForIsNeverTheOneSwitched) {
  using Reason = registry::LeftOut::Reason;
  struct Row {
    const char* name;
    std::vector<std::string_view> words;
    bool b_takes_as_serial;  // B listed as a second PRYLAAAAAAAA1, A left out for it
    int code;
    std::string out, err;  // a part of standard output; all of standard error
  };
  const std::string two = "prylctl: 2 PRYLs are connected (PRYLBBBBBBBB2 on {B}, PRYLAAAAAAAA1 on {A}); choose one "
                          "with --serial SERIAL or --device PORT\n";
  const Row rows[] = {
      {"select refuses the two", {"select", "3", "--wait-port", "30"}, false, 2, "", two},
      {"cycle refuses the two", {"cycle", "2", "--delay", "0", "--wait-port", "30"}, false, 2, "", two},
      {"info goes on with its choice", {"info", "--wait-port", "30"}, false, 0, "PRYLAAAAAAAA1  {A}  PRX-6120", ""},
      {"another serial number changes nothing", {"select", "3", "--serial", "PRYLAAAAAAAA1", "--wait-port", "30"},
       false, 0, "Operation successful", ""},
      {"a second PRYL of the serial number", {"select", "3", "--serial", "PRYLAAAAAAAA1", "--wait-port", "30"}, true, 2,
       "", "prylctl: 2 PRYLs have the serial number PRYLAAAAAAAA1 (PRYLAAAAAAAA1 on {B}, PRYLAAAAAAAA1 on {A}); "
           "choose one with --device PORT\n"},
      {"--device goes on with its port", {"off", "--device", "@A", "--wait-port", "30"}, false, 0,
       "All Channels disabled", ""},
  };
  auto expand = [&](std::string text) {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@A", a->PortPath()}, {"{A}", a->PortName()},
                               {"{B}", b->PortName()}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    simulated::ListDevices({{"PRYLAAAAAAAA1", a->PortName()}});
    a->ClearRequests();
    b->ClearRequests();
    auto held =
        std::make_unique<HeldElsewhere>(a->PortPath(), HeldElsewhere::How::Flock, HeldElsewhere::UntilDestroyed);
    ASSERT_TRUE(held->Held());
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, a->PortPath().c_str(), IN_OPEN), 0);
    int ended[2];
    ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
    std::thread meanwhile([&] {
      if (OpenedOrEnded(watch, ended[0])) {
        if (row.b_takes_as_serial)
          simulated::ListDevices({{"PRYLAAAAAAAA1", b->PortName()}},
                                 {{std::wstring(PRYL_VID_PID), L"PRYLAAAAAAAA1", text::WidenAscii(a->PortName()),
                                   Reason::SameSerial, text::WidenAscii(b->PortName())}});
        else
          simulated::ListDevices({{"PRYLBBBBBBBB2", b->PortName()}, {"PRYLAAAAAAAA1", a->PortName()}});
        OpenedOrEnded(watch, ended[0]);
      }
      held.reset();
    });
    std::vector<std::string> expanded;
    for (std::string_view word : row.words) expanded.push_back(expand(std::string(word)));
    Outcome result = Invoke(std::vector<std::string_view>(expanded.begin(), expanded.end()));
    (void)!::write(ended[1], "", 1);
    meanwhile.join();
    ::close(ended[0]);
    ::close(ended[1]);
    ::close(watch);
    EXPECT_EQ(result.code, row.code) << result.err;
    if (row.out.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(expand(row.out)), std::string::npos) << result.out;
    }
    EXPECT_EQ(result.err, expand(row.err));
    EXPECT_TRUE(b->Requests().empty()) << "B got " << b->Requests().size() << " requests";
    EXPECT_EQ(a->Requests().empty(), row.code != 0);
  }
}

// ---- The holder's name

// A process that holds a port, with a flock as our programs take or a POSIX lock as others may,
// until a pipe ends it. One with a flock becomes a program (cat, on that pipe) with the first
// argument `name`, keeping the lock; one with a POSIX lock stays this program, as the exec would
// close this suite's own descriptors of the port, and closing any of them ends a POSIX lock.
// `first`, when given, runs in it before anything else and tells whether to go on.
class NamedHolder {
 public:
  enum class Lock { Flock, Posix };

  NamedHolder(const std::string& path, Lock lock, const std::string& name, bool (*first)() = nullptr) {
    int stdin_pipe[2], exec_pipe[2];
    if (::pipe(stdin_pipe) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (first && !first()) {
        (void)!::write(exec_pipe[1], "", 1);
        ::_exit(1);
      }
      int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      struct flock region {};
      region.l_type = F_WRLCK;
      region.l_whence = SEEK_SET;
      bool locked = fd >= 0 && (lock == Lock::Flock ? ::flock(fd, LOCK_EX | LOCK_NB) : ::fcntl(fd, F_SETLK, &region)) == 0;
      if (locked && lock == Lock::Posix) {
        ::close(stdin_pipe[1]);
        ::close(exec_pipe[1]);
        char ended;
        while (::read(stdin_pipe[0], &ended, 1) > 0) {
        }
        ::_exit(0);
      }
      if (locked && ::dup2(stdin_pipe[0], 0) == 0) {
        ::close(stdin_pipe[1]);
        ::execl("/bin/cat", name.c_str(), static_cast<char*>(nullptr));
      }
      (void)!::write(exec_pipe[1], "", 1);
      ::_exit(1);
    }
    ::close(stdin_pipe[0]);
    ::close(exec_pipe[1]);
    release_ = stdin_pipe[1];
    // The pipe closes at the exec, or the child says it could not get that far.
    char failed;
    started_ = pid_ > 0 && ::read(exec_pipe[0], &failed, 1) == 0;
    ::close(exec_pipe[0]);
  }
  ~NamedHolder() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  NamedHolder(const NamedHolder&) = delete;
  NamedHolder& operator=(const NamedHolder&) = delete;

  pid_t Pid() const { return pid_; }
  bool Started() const { return started_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool started_ = false;
};

// Any process names itself, with any bytes at any length: its name is shown as the device list
// shows a device's strings, after its pid, and cut short, so that it can neither start a line of
// its own, drive the terminal or turn the text around, nor push the true pid out of sight behind
// a false one. A process whose command line names nothing is named by the kernel's short name.
TEST_F(Prylctl, AHoldersNameIsShownEscapedAndShortAfterItsPid) {
  const std::string spaces(100000, ' ');
  struct Row {
    const char* what;
    std::string name;  // the holder's first argument
    std::string shown;
  };
  const Row rows[] = {
      {"a line break and a terminal's escape", "held\n\x1b[31mby", "held\\x0A\\x1B[31mby"},
      {"the printable boundaries", "a b\x1f~\x7f" "c", "a b\\x1F~\\x7Fc"},
      {"not UTF-8, and the backslash", "\xff\xfe\\x41", "\\xFF\\xFE\\x5Cx41"},
      {"a false pid, C1's CSI, a right-to-left override and 100,000 spaces",
       "ModemManager (pid 1)\xc2\x9b\xe2\x80\xae" + spaces,
       "ModemManager (pid 1)\\xC2\\x9B\\xE2\\x80\\xAE        \xe2\x80\xa6"},
      {"no first argument: the kernel's short name", "", "cat"},
      {"a folder before the name", "/usr/sbin/ModemManager", "ModemManager"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NamedHolder holder(a->PortPath(), NamedHolder::Lock::Flock, row.name);
    ASSERT_TRUE(holder.Started());
    Outcome result = Invoke({"info", "--serial", "PRYLAAAAAAAA1", "--wait-port", "0"});
    EXPECT_EQ(result.code, 3);
    const std::string expected = "prylctl: no PRYL found with serial number PRYLAAAAAAAA1 (" + a->PortName() +
                                 ": the port is in use, held by pid " + std::to_string(holder.Pid()) + " (" +
                                 row.shown + "))\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_LT(result.err.size(), 200u);
    // No control byte but the line's end, nothing beyond ASCII but the cut's mark.
    std::string rest = result.err.substr(0, result.err.size() - 1);
    if (std::size_t mark = rest.find("\xe2\x80\xa6"); mark != std::string::npos) rest.erase(mark, 3);
    EXPECT_TRUE(std::ranges::all_of(rest, [](char c) { return c >= ' ' && c < 0x7f; })) << result.err;
  }
  EXPECT_TRUE(a->Requests().empty());
}

// Only the table's flocks name a holder of ours: a POSIX lock on the same node is another kind
// of lock, which does not keep our programs out, and its process is not named as the holder.
TEST_F(Prylctl, OnlyAFlockNamesTheHolder) {
  NamedHolder posix(a->PortPath(), NamedHolder::Lock::Posix, "");
  ASSERT_TRUE(posix.Started());
  NamedHolder ours(a->PortPath(), NamedHolder::Lock::Flock, "flock");
  ASSERT_TRUE(ours.Started());
  Outcome result = Invoke({"off", "--device", a->PortPath(), "--wait-port", "0"});
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.err, "prylctl: " + a->PortPath() + ": the port is in use, held by pid " +
                            std::to_string(ours.Pid()) + " (flock)\n");
}

// A container's main process is process 1 in its own pid namespace, and /proc mounted there names
// it so: such a holder is named like any other. Here the holder is that process of a namespace of
// its own, and prylctl runs in a process that sees that namespace's /proc.
TEST_F(Prylctl, AHolderThatIsProcessOneIsNamed) {
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t looker = ::fork();
  ASSERT_GE(looker, 0);
  if (looker == 0) {
    ::close(told[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(told[1], text.data(), text.size());
      ::_exit(0);
    };
    // A user namespace too where this account could not make the others on its own.
    int kinds = CLONE_NEWPID | CLONE_NEWNS;
    if (::unshare(kinds) != 0 && ::unshare(kinds | CLONE_NEWUSER) != 0) say("skip: no pid namespace may be made here");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("skip: the mounts cannot be made private");
    std::string seen = "skip: process 1 could not mount /proc or hold the port";
    {
      // Process 1 of the new namespace mounts its /proc, which the looker shares.
      NamedHolder init(a->PortPath(), NamedHolder::Lock::Flock, "container-init",
                       [] { return ::getpid() == 1 && ::mount("proc", "/proc", "proc", 0, nullptr) == 0; });
      if (init.Started()) {
        Outcome result = Invoke({"off", "--device", a->PortPath(), "--wait-port", "0"});
        seen = std::to_string(result.code) + " " + result.err;
      }
    }
    say(seen);
  }
  ::close(told[1]);
  std::string answer;
  char chunk[512];
  for (ssize_t n; (n = ::read(told[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(told[0]);
  ::waitpid(looker, nullptr, 0);
  if (answer.starts_with("skip: ")) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, "3 prylctl: " + a->PortPath() + ": the port is in use, held by pid 1 (container-init)\n");
  EXPECT_TRUE(a->Requests().empty());
}

// With many PRYLs connected, a command that names one by --serial or --device opens that one's
// port alone (the others see no open and no request), and list identifies each once.
TEST(ManyPryls, AChosenCommandOpensOnlyItsOwnPort) {
  constexpr int Count = 8;
  std::vector<std::unique_ptr<sim::Simulator>> pryls;
  std::vector<simulated::Listed> listed;
  for (int i = 0; i < Count; ++i) {
    const std::string serial = "PRYLMANY0000" + std::to_string(i);
    pryls.push_back(std::make_unique<sim::Simulator>(sim::Options{.serial = serial}));
    listed.push_back({serial, pryls.back()->PortName()});
  }
  simulated::ListDevices(listed);
  struct Row {
    std::vector<std::string> words;  // @N: the port path of PRYL N
    int chosen;
  };
  const Row rows[] = {
      {{"select", "3", "--serial", "PRYLMANY00005"}, 5},
      {{"off", "--device", "@2"}, 2},
      {{"cycle", "1", "--delay", "0", "--serial", "PRYLMANY00007"}, 7},
      {{"info", "--serial", "PRYLMANY00000"}, 0},
      {{"--json", "select", "8", "--device", "@4", "--serial", "PRYLMANY00004"}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0] + " of PRYL " + std::to_string(row.chosen));
    std::vector<std::string> expanded;
    for (const std::string& word : row.words)
      expanded.push_back(word.starts_with("@") ? pryls[std::stoi(word.substr(1))]->PortPath() : word);
    std::vector<std::unique_ptr<OpenCounter>> counters;
    for (auto& pryl : pryls) {
      pryl->ClearRequests();
      counters.push_back(std::make_unique<OpenCounter>(pryl->PortPath()));
    }
    Outcome result = Invoke(std::vector<std::string_view>(expanded.begin(), expanded.end()));
    EXPECT_EQ(result.code, 0) << result.err;
    for (int i = 0; i < Count; ++i) {
      EXPECT_EQ(counters[i]->Opens(), i == row.chosen ? 1 : 0) << "PRYL " << i;
      EXPECT_EQ(pryls[i]->Requests().empty(), i != row.chosen) << "PRYL " << i;
    }
  }
  std::vector<std::unique_ptr<OpenCounter>> counters;
  for (auto& pryl : pryls) {
    pryl->ClearRequests();
    counters.push_back(std::make_unique<OpenCounter>(pryl->PortPath()));
  }
  Outcome result = Invoke({"list"});
  EXPECT_EQ(result.code, 0) << result.err;
  for (int i = 0; i < Count; ++i) {
    EXPECT_EQ(counters[i]->Opens(), 1) << "PRYL " << i;
    EXPECT_EQ(pryls[i]->Requests().size(), 6u) << "PRYL " << i << ": one discovery each";
  }
}

TEST_F(Prylctl, HelpListsTheExitCodes) {
  Outcome result = Invoke({"--help"});
  EXPECT_EQ(result.code, 0);
  // Looks for fragments rather than the whole text, so the help may be reworded around them. What
  // has to stay is the meaning of each exit code and the options that wait and cycle take.
  for (const char* text : {"0  success", "1  the device answered", "2  usage error", "3  no device found",
                           "4  a transport failure", "wait   [--serial S] [--device P] [--timeout SECONDS]",
                           "cycle N [--serial S] [--device P] [--delay SECONDS]", "--delay D", "--version"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

}  // namespace
