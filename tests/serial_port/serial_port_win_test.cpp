// The Windows serial port backend under Wine, against pryl-sim on the COM port that
// with-simulator.sh links: PRYL_COM_PORT names the port, PRYL_SIM_LOG is the simulator's request
// log and PRYL_SIM_CONTROL its control FIFO.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/serial_port.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr serial::CommTimeouts DeviceTimeouts{10, 10, 2000, 5, 1};

std::wstring Environment(const wchar_t* name) {
  std::wstring value(512, L'\0');
  DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

std::vector<std::string> LogLines() {
  std::ifstream in(Environment(L"PRYL_SIM_LOG").c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LoggedRequests() {
  std::vector<std::string> requests;
  for (auto& line : LogLines())
    if (!line.starts_with("#")) requests.push_back(line);
  return requests;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment(L"PRYL_COM_PORT").empty()) << "run through tests/support/with-simulator.sh";
    serial::OpenFailure why;
    port = serial::Open(L"\\\\.\\" + Environment(L"PRYL_COM_PORT"), why);
    ASSERT_NE(port, serial::InvalidPortHandle) << "open failed: " << static_cast<int>(why);
    ASSERT_TRUE(serial::SetTimeouts(port, DeviceTimeouts));
    TemphDevice = port;
  }
  void TearDown() override {
    if (port != serial::InvalidPortHandle) serial::Close(port);
    Control("reset");
  }

  // Switches the simulator's faults and waits until it has taken the line in.
  static void Control(const std::string& line) {
    auto taken = [&] {
      std::size_t count = 0;
      for (auto& logged : LogLines()) count += logged == "# " + line;
      return count;
    };
    std::size_t before = taken();
    {
      std::ofstream fifo(Environment(L"PRYL_SIM_CONTROL").c_str());
      ASSERT_TRUE(fifo) << "cannot open the control FIFO";
      fifo << line << '\n';
    }
    auto start = Clock::now();
    while (taken() == before && MillisecondsSince(start) < 5000) std::this_thread::sleep_for(10ms);
    ASSERT_GT(taken(), before) << "the simulator did not take \"" << line << "\"";
  }

  serial::PortHandle port = serial::InvalidPortHandle;
};

TEST_F(ComPort, ChannelCommandReachesTheDevice) {
  ASSERT_EQ(ExchangeRequest(CommSetMUXAddress, {5}), USB_NO_ERROR);
  ASSERT_FALSE(LoggedRequests().empty());
  EXPECT_EQ(LoggedRequests().back(), "9 0 1 5");
  EXPECT_EQ(UsbBytesRead, 3u);
  EXPECT_EQ(Bytes(RxBuffer.bytes.begin(), RxBuffer.bytes.begin() + 3), (Bytes{9, 0, 0}));
}

TEST_F(ComPort, TextReplyArrivesWhole) {
  ASSERT_EQ(ExchangeRequest(CommGetVeltharIdentifier), USB_NO_ERROR);
  EXPECT_EQ(LoggedRequests().back(), "1 0 0");
  EXPECT_EQ(ReplyText(RxBuffer, UsbBytesRead), L"Velthar Tech");
}

TEST_F(ComPort, LineSettingsAreThePortsOwn) {
  serial::LineSettings line;
  ASSERT_TRUE(serial::GetLineSettings(port, line));
  EXPECT_EQ(line.BaudRate, 115200u);
  EXPECT_EQ(line.ByteSize, 8u);
  EXPECT_EQ(line.Parity, 0u);
}

TEST_F(ComPort, DeviceStatusComesBackAsSent) {
  Control("status 9 1");
  ASSERT_EQ(ExchangeRequest(CommSetMUXAddress, {2}), USB_NO_ERROR);
  EXPECT_EQ(ReplyStatus(RxBuffer, UsbBytesRead), 1);
}

TEST_F(ComPort, ReadReturnsOnceTheReplyStopsArriving) {
  Bytes request{CommGetSerialNumber, 0, 0};
  std::uint32_t count = 0;
  ASSERT_TRUE(serial::Write(port, request, count));
  ASSERT_EQ(count, 3u);
  Buffer128 reply;
  auto start = Clock::now();
  ASSERT_TRUE(serial::Read(port, std::span(reply.bytes).first(CommPacketSize), count));
  EXPECT_EQ(count, 16u);
  EXPECT_LT(MillisecondsSince(start), 1000);
}

TEST_F(ComPort, SilentDeviceGivesAnEmptyReadAfterTheTotalTimeout) {
  Control("silent-after 0");
  Bytes request{CommSetDeviceDefaultState, 0, 0};
  std::uint32_t count = 0;
  ASSERT_TRUE(serial::Write(port, request, count));
  Buffer128 reply;
  count = 99;
  auto start = Clock::now();
  EXPECT_TRUE(serial::Read(port, std::span(reply.bytes).first(CommPacketSize), count));
  auto elapsed = MillisecondsSince(start);
  EXPECT_EQ(count, 0u);
  EXPECT_GE(elapsed, 2500);
  EXPECT_LT(elapsed, 5000);
}

// The port's speed as the system reports it, set here through the system's own call.
TEST_F(ComPort, LineSettingsReportTheSpeedThePortWasSetTo) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(::GetCommState(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(port)), &dcb));
  dcb.BaudRate = CBR_9600;
  ASSERT_TRUE(::SetCommState(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(port)), &dcb));
  serial::LineSettings line;
  ASSERT_TRUE(serial::GetLineSettings(port, line));
  EXPECT_EQ(line.BaudRate, 9600u);
  dcb.BaudRate = CBR_115200;
  ASSERT_TRUE(::SetCommState(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(port)), &dcb));
}

TEST(ComPortNames, MissingPortIsNotFound) {
  serial::OpenFailure why = serial::OpenFailure::None;
  EXPECT_EQ(serial::Open(L"\\\\.\\COM99", why), serial::InvalidPortHandle);
  EXPECT_EQ(why, serial::OpenFailure::NotFound);
}

// Windows answers a second opener of a COM port with access denied. Wine opens a COM port again
// whatever the first opener's share mode, so the same answer is had from a folder, which no system
// opens as a file.
TEST(ComPortNames, AccessDeniedReadsAsAPortInUse) {
  serial::OpenFailure why = serial::OpenFailure::None;
  EXPECT_EQ(serial::Open(L"\\\\.\\C:\\windows", why), serial::InvalidPortHandle);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(why, serial::OpenFailure::InUse);
}

}  // namespace
