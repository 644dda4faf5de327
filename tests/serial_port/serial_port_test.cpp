// The Linux serial port backend against the simulator: what the device link relies on from a
// port (exclusive open by name, line settings, byte counts, timeouts that signals do not stretch,
// a hang-up that fails the call) on a real tty. What the timeouts mean: timeouts_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "simulated_list/device_list.h"
#include "device_link/VtPRYL.h"
#include "open_port.h"
#include "platform/serial_port.h"
#include "platform/text.h"
#include "simulator/pryl_simulator.h"
#include "support/user_namespace.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 499.9 ms reads as 499. The steady clock keeps a change of the
// system time out of the timing checks.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using SimulatedPort = OpenPort;

// ---- Requests and replies through the device link's exchange ------------------------------

struct ExchangeCase {
  const char* name;
  std::uint8_t command;
  // Empty means the command goes out alone, with a length byte of 0.
  std::optional<std::uint8_t> data;
  // The whole reply as bytes: command, status, data length, data. In the Identity case 12 is the
  // count of the characters that follow. A refused command still answers, with a nonzero status
  // and no data, as in {9, 2, 0}.
  Bytes reply;
};

// SimulatedPort already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base. Each case gets its own
// simulator and its own open port.
class ExchangeOverPort : public SimulatedPort, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeOverPort, SendsTheRequestAndReadsTheWholeReply) {
  const ExchangeCase& c = GetParam();
  // No handle is passed here: SetUp left the open port in TemphDevice, and the reply comes back in
  // RxBuffer and UsbBytesRead. The cases the device refuses expect USB_NO_ERROR too, since the
  // refusal is in the reply's status byte and not in the result of the exchange.
  ASSERT_EQ(c.data ? ExchangeRequest(c.command, {*c.data}) : ExchangeRequest(c.command), USB_NO_ERROR);

  Bytes request{c.command, 0, 0};
  // With data 5 the request becomes {command, 0, 1, 5}: the third byte counts the data bytes after
  // it.
  if (c.data) request = {c.command, 0, 1, *c.data};
  EXPECT_THAT(device.Requests(), ::testing::ElementsAre(request));
  // This has to stop the test on a mismatch, because the next line uses UsbBytesRead as the length
  // of the range it copies out of RxBuffer.
  ASSERT_EQ(UsbBytesRead, c.reply.size());
  EXPECT_EQ(Bytes(RxBuffer.bytes.begin(), RxBuffer.bytes.begin() + UsbBytesRead), c.reply);
}

// Channels go over the wire counted from zero: channel 6 is sent as 5 and channel 8 as 7, so 8 is
// the first value out of range and gets status 2.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExchangeOverPort,
    ::testing::Values(
        ExchangeCase{"SelectChannel6", CommSetMUXAddress, {5}, {9, 0, 0}},
        ExchangeCase{"SelectChannel8", CommSetMUXAddress, {7}, {9, 0, 0}},
        ExchangeCase{"ChannelOutOfRange", CommSetMUXAddress, {8}, {9, 2, 0}},
        ExchangeCase{"DisableAll", CommSetDeviceDefaultState, {}, {6, 0, 0}},
        ExchangeCase{"Identity", CommGetVeltharIdentifier, {}, {1, 0, 12, 'V', 'e', 'l', 't', 'h', 'a', 'r', ' ', 'T', 'e', 'c', 'h'}},
        ExchangeCase{"SerialNumber", CommGetSerialNumber, {}, {11, 0, 13, 'P', 'R', 'Y', 'L', '0', '0', '0', '0', '0', '0', '0', '0', '1'}},
        ExchangeCase{"BootloaderVersion", CommGetBLFirmwareVersion, {}, {3, 0, 1, 0x12}},
        ExchangeCase{"UnknownCommand", CommGetDeviceState, {}, {8, 1, 0}},
        ExchangeCase{"DataWhereNoneBelongs", CommGetModelNumber, {1}, {2, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Line settings -----------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::uint32_t baud;
  std::uint8_t data_bits;
  bool parity;
  serial::LineSettings expected;
};

// Does not build on SimulatedPort, whose device is already running and open by the time a test
// body starts; here the line options must be set before the simulator is constructed.
class LineSettingsReadBack : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsReadBack, ReportsWhatThePortIsSetTo) {
  const LineCase& c = GetParam();
  sim::Options options;
  options.baud = c.baud;
  options.data_bits = c.data_bits;
  options.parity = c.parity;
  sim::Simulator simulator(options);
  serial::OpenFailure why;
  serial::PortHandle port = serial::Open(simulated::PortPath(simulator), why);
  ASSERT_NE(port, serial::InvalidPortHandle);
  serial::LineSettings line;
  ASSERT_TRUE(serial::GetLineSettings(port, line));
  EXPECT_EQ(line.BaudRate, c.expected.BaudRate);
  EXPECT_EQ(line.ByteSize, c.expected.ByteSize);
  EXPECT_EQ(line.Parity, c.expected.Parity);
  // The port opens exclusively, so without this close the second open below would be refused as in
  // use.
  serial::Close(port);

  // Opening leaves the settings alone: a second open reads the same.
  port = serial::Open(simulated::PortPath(simulator), why);
  ASSERT_NE(port, serial::InvalidPortHandle);
  // The variable still holds the values of the first read, so the comparisons below mean something
  // only if this call succeeded.
  ASSERT_TRUE(serial::GetLineSettings(port, line));
  EXPECT_EQ(line.BaudRate, c.expected.BaudRate);
  EXPECT_EQ(line.ByteSize, c.expected.ByteSize);
  EXPECT_EQ(line.Parity, c.expected.Parity);
  serial::Close(port);
}

INSTANTIATE_TEST_SUITE_P(Ports, LineSettingsReadBack,
                         ::testing::Values(LineCase{"Device", 115200, 8, false, {115200, 8, 0}},
                                           LineCase{"FreshlyPlugged", 9600, 8, false, {9600, 8, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each line changes one option and leaves the others at their defaults, so a throw can be put down
// to that option. 12345 is not among the fixed termios speeds.
TEST(SimulatorLine, RefusesSettingsAPseudoTerminalCannotHold) {
  EXPECT_THROW(sim::Simulator(sim::Options{.data_bits = 7}), std::invalid_argument);
  EXPECT_THROW(sim::Simulator(sim::Options{.parity = true}), std::invalid_argument);
  EXPECT_THROW(sim::Simulator(sim::Options{.baud = 12345}), std::invalid_argument);
}

// ---- Opening -----------------------------------------------------------------------------

TEST_F(SimulatedPort, SecondOpenIsRefusedUntilTheFirstCloses) {
  serial::OpenFailure why = serial::OpenFailure::None;
  EXPECT_EQ(serial::Open(device.PortPath(), why), serial::InvalidPortHandle);
  EXPECT_EQ(why, serial::OpenFailure::InUse);

  ASSERT_TRUE(serial::Close(port));
  // The new handle goes into the fixture's member so that TearDown closes it. If the open fails,
  // the member becomes InvalidPortHandle and TearDown leaves it alone.
  port = serial::Open(device.PortPath(), why);
  EXPECT_NE(port, serial::InvalidPortHandle);
  // The variable still held InUse from the refused open, so this also checks that a successful
  // open resets it.
  EXPECT_EQ(why, serial::OpenFailure::None);
}

// Exclusivity as an ordinary user meets it: root passes TIOCEXCL, so the checks run in a child
// that has given up root's rights. Each step's number is the child's exit status when it fails.
TEST_F(SimulatedPort, AnOrdinaryUserIsShutOutWhileThePortIsOpenAndLetInOnceItCloses) {
  if (::geteuid() == 0 && OnlyRootIsMapped())
    GTEST_SKIP() << "this user namespace maps root alone: there is no other user to become";
  ASSERT_TRUE(serial::Close(port));
  // Keeps TearDown from closing the handle a second time.
  port = serial::InvalidPortHandle;
  const std::string path = "/dev/" + text::ToUtf8(device.PortPath().substr(4));  // the device node
  const bool root = ::geteuid() == 0;
  struct stat original {};
  ASSERT_EQ(::stat(path.c_str(), &original), 0);
  // Without root's rights the child could be turned away by the node's permissions, which would
  // look like a failed step. It is therefore made the owner first.
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, as a failed assertion in it would not reach the
  // parent's test result. It leaves through _exit so that it does not run the parent's teardown,
  // destructors or exit handlers.
  if (child == 0) {
    // The group has to change first: once the user ID is given up, setgid is no longer permitted.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    // Goes round serial::Open to see the tty's own exclusive flag, which a plain open meets as
    // EBUSY. errno is looked at only when the open failed, so the close cannot disturb it.
    auto raw_open_refused = [&] {
      int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      return fd < 0 && errno == EBUSY;
    };
    serial::OpenFailure why;
    serial::PortHandle first = serial::Open(device.PortPath(), why);
    if (first == serial::InvalidPortHandle) ::_exit(1);
    if (!raw_open_refused()) ::_exit(2);  // the tty is marked exclusive, not only locked
    if (serial::Open(device.PortPath(), why) != serial::InvalidPortHandle || why != serial::OpenFailure::InUse)
      ::_exit(3);
    if (!serial::Close(first)) ::_exit(4);
    if (raw_open_refused()) ::_exit(5);  // closing gave the tty back
    serial::PortHandle again = serial::Open(device.PortPath(), why);
    if (again == serial::InvalidPortHandle) ::_exit(6);
    serial::Close(again);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Waits until the child has ended, since it needs the ownership, and comes before the assertions
  // below, which could return early and leave the node with the wrong owner.
  if (root) {
    ::chown(path.c_str(), original.st_uid, original.st_gid);
  }
  // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is used.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "cannot give up root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

// Another program that made the tty exclusive (TIOCEXCL) and took no lock. An ordinary user's open
// fails at once; root's open passes the flag, and the port must still be reported in use, with
// nothing sent and the other program's exclusivity left as it was.
TEST(HeldPort, ExclusiveToAnotherProgramIsInUseAlsoForRoot) {
  sim::Simulator simulator;
  int holder = ::open(simulator.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  int answer = 0;
  // Probes as root whether the flag can be read at all. TIOCEXCL does not stop root's open, so
  // asking for the flag is how root can notice the other holder.
  if (::geteuid() == 0 && ::ioctl(holder, TIOCGEXCL, &answer) != 0)
    GTEST_SKIP() << "TIOCGEXCL is not answered here (" << std::strerror(errno)
                 << "; qemu-user does not know it): root's open cannot see another program's TIOCEXCL";

  serial::OpenFailure why = serial::OpenFailure::None;
  serial::PortHandle port = serial::Open(simulated::PortPath(simulator), why);
  EXPECT_EQ(port, serial::InvalidPortHandle) << (::geteuid() == 0 ? "as root" : "as an ordinary user");
  EXPECT_EQ(why, serial::OpenFailure::InUse);
  if (port != serial::InvalidPortHandle) serial::Close(port);

  int exclusive = 0;
  // Asked through the holder's own descriptor, which is still open, so the answer shows whether
  // the refused open changed the flag on its way out.
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the holder's exclusivity was cleared";
  EXPECT_FALSE(simulator.WaitForRequests(1, 100)) << "something was sent to the held port";
  ::close(holder);
}

struct NameCase {
  const wchar_t* path;
  serial::OpenFailure expected;
};

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, OnlyDeviceNodesOpen) {
  serial::OpenFailure why = serial::OpenFailure::None;
  EXPECT_EQ(serial::Open(GetParam().path, why), serial::InvalidPortHandle);
  EXPECT_EQ(why, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, PortNames,
    ::testing::Values(NameCase{L"ttyACM0", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\", serial::OpenFailure::BadName},
                      NameCase{L"//./ttyACM0", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\..\\etc\\passwd", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\../etc/passwd", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\pts/../null", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\pts/", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\pts/1a", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\tty-USB0", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\ttyACM0 ", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\tty\u00c50", serial::OpenFailure::BadName},
                      NameCase{L"\\\\.\\ttyNoSuchPort77", serial::OpenFailure::NotFound},
                      NameCase{L"\\\\.\\null", serial::OpenFailure::Other}));

TEST(ClosedPort, EveryCallFailsAndCloseHappensOnce) {
  sim::Simulator simulator;
  serial::OpenFailure why;
  serial::PortHandle port = serial::Open(simulated::PortPath(simulator), why);
  ASSERT_NE(port, serial::InvalidPortHandle);
  ASSERT_TRUE(serial::Close(port));

  Bytes bytes{6, 0, 0};
  // Starts at 99 so that the 0 expected below must have been written by the failing call.
  std::uint32_t count = 99;
  serial::LineSettings line;
  EXPECT_FALSE(serial::Write(port, bytes, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(serial::Read(port, bytes, count));
  EXPECT_FALSE(serial::GetLineSettings(port, line));
  EXPECT_FALSE(serial::SetTimeouts(port, DeviceTimeouts));
  EXPECT_FALSE(serial::Close(port));
}

// ---- Timeouts (what they mean on both backends: timeouts_test.cpp) -------------------------

void Ignore(int) {}

// Signals interrupt poll(); each restart must wait only for what is left of the timeout.
TEST_F(SimulatedPort, SignalsDoNotStretchTheTimeout) {
  struct sigaction action {};
  // SIGUSR1 needs a real handler: its default action would end the process, and an ignored signal
  // would not interrupt poll().
  action.sa_handler = Ignore;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // The 500 ms constant is the one nonzero value, so the limit is the same whatever number of
  // bytes is asked for.
  ASSERT_TRUE(serial::SetTimeouts(port, {0, 0, 500, 0, 0}));

  std::atomic<bool> done = false;
  // Taken here and not inside the lambda, where it would name the interrupting thread instead of
  // the one that waits in Read.
  pthread_t reader = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      // At one signal every 20 ms, about 25 arrive within the 500 ms. A wait that began again with
      // the full timeout after each one would not run out while the signals go on.
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(20ms);
    }
  });
  Buffer128 reply;
  std::uint32_t read = 99;
  auto start = Clock::now();
  bool ok = serial::Read(port, std::span(reply.bytes).first(CommPacketSize), read);
  auto elapsed = MillisecondsSince(start);
  // Must come before the join, as the thread loops until it sees the flag.
  done = true;
  interrupter.join();
  // Restored after the join, because a late SIGUSR1 under the default action would kill the test
  // program.
  sigaction(SIGUSR1, &previous, nullptr);

  // Running out of time is not an error: the read succeeds with a count of 0, in contrast to a
  // hang-up, which makes it fail.
  EXPECT_TRUE(ok);
  EXPECT_EQ(read, 0u);
  // Leaves 5 ms for rounding and timer error; the upper bound is wide so that a busy machine does
  // not fail the test.
  EXPECT_GE(elapsed, 495);
  EXPECT_LT(elapsed, 2500);
}

// ---- Unplugging --------------------------------------------------------------------------

TEST_F(SimulatedPort, UnplugDuringAReadFailsTheRead) {
  std::thread unplug([&] {
    // Gives the main thread time to be waiting inside Read, so that the hang-up meets a read in
    // progress.
    std::this_thread::sleep_for(200ms);
    device.Switch({.hang_up_after = 0});
  });
  Buffer128 reply;
  std::uint32_t read = 0;
  auto start = Clock::now();
  bool ok = serial::Read(port, std::span(reply.bytes).first(CommPacketSize), read);
  auto elapsed = MillisecondsSince(start);
  unplug.join();
  EXPECT_FALSE(ok);
  // Well before the 2620 ms total timeout: the hang-up ended the read, not the clock.
  EXPECT_LT(elapsed, 2000);
}

TEST_F(SimulatedPort, AfterAnUnplugTheNextExchangeFails) {
  // The number counts the requests still answered: with 1 the next exchange succeeds and the line
  // drops after it, where 0 hangs up at once.
  device.Switch({.hang_up_after = 1});
  ASSERT_EQ(ExchangeRequest(CommGetAppFirmwareVersion), USB_NO_ERROR);
  EXPECT_EQ(Bytes(RxBuffer.bytes.begin(), RxBuffer.bytes.begin() + UsbBytesRead), (Bytes{4, 0, 1, 0x20}));

  // Either error will do, since the hang-up may be noticed while sending or while waiting for the
  // reply.
  EXPECT_THAT(ExchangeRequest(CommSetDeviceDefaultState), ::testing::AnyOf(USB_WRITE_ERROR, USB_READ_ERROR));
  std::uint32_t count = 0;
  EXPECT_FALSE(serial::Write(port, Bytes{6, 0, 0}, count));
  Buffer128 reply;
  EXPECT_FALSE(serial::Read(port, std::span(reply.bytes).first(CommPacketSize), count));
  // The one request is the firmware query from before the hang-up; neither the failed exchange nor
  // the failed write reached the device.
  EXPECT_EQ(device.Requests().size(), 1u);
  // A hung-up port still closes, and only once.
  EXPECT_TRUE(serial::Close(port));
  EXPECT_FALSE(serial::Close(port));
  port = serial::InvalidPortHandle;
}

// ---- A terminal served in place of a pseudo-terminal (a USB gadget's end) -------------------

// The far end of a pseudo-terminal stands for the USB host; its slave starts cooked with echo on,
// as a gadget's terminal does.
TEST(ServedTerminal, AnswersInRawModeAndRefusesToHangUp) {
  // Opens the master side. grantpt and unlockpt must follow before the simulator can open the
  // slave that ptsname names.
  int host = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(host, 0);
  ASSERT_EQ(::grantpt(host), 0);
  ASSERT_EQ(::unlockpt(host), 0);
  sim::Simulator simulator(sim::Options{.tty = ::ptsname(host)});
  EXPECT_EQ(simulator.PortPath(), ::ptsname(host));

  auto exchange = [&](const Bytes& request) {
    EXPECT_EQ(::write(host, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Bytes got;
    std::uint8_t chunk[64];
    // Collects until the line has been quiet for 500 ms instead of stopping at the expected
    // length, so surplus bytes such as an echo of the request end up in the result and fail the
    // comparison.
    for (pollfd fd{host, POLLIN, 0}; ::poll(&fd, 1, 500) > 0;) {
      ssize_t n = ::read(host, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  };
  // Nothing echoed back, no line discipline holding the request for a newline.
  EXPECT_EQ(exchange({CommSetMUXAddress, 0, 1, 5}), (Bytes{9, 0, 0}));
  EXPECT_EQ(exchange({CommGetBLFirmwareVersion, 0, 0}), (Bytes{3, 0, 1, 0x12}));

  EXPECT_THROW(simulator.SetFaults(sim::Faults{.hang_up_after = 0}), std::invalid_argument);
  // The refused setting must leave the simulator serving as before, with the same answer as ahead
  // of it.
  EXPECT_EQ(exchange({CommGetBLFirmwareVersion, 0, 0}), (Bytes{3, 0, 1, 0x12}));
  // One request for each exchange above; an echo or a stray byte taken for a request would change
  // the count.
  EXPECT_EQ(simulator.Requests().size(), 3u);
  ::close(host);
}

}  // namespace
