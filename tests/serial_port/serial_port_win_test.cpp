// The Windows serial port backend under Wine, against pryl-sim on the COM port that
// with-simulator.sh links (simulated_device_win32.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "open_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ComPort = OpenPort;

TEST_F(ComPort, ChannelCommandReachesTheDevice) {
  ASSERT_EQ(ExchangeRequest(CommSetMUXAddress, {5}), USB_NO_ERROR);
  ASSERT_FALSE(device.Requests().empty());
  EXPECT_EQ(device.Requests().back(), (Bytes{9, 0, 1, 5}));
  EXPECT_EQ(UsbBytesRead, 3u);
  EXPECT_EQ(Bytes(RxBuffer.bytes.begin(), RxBuffer.bytes.begin() + 3), (Bytes{9, 0, 0}));
}

TEST_F(ComPort, TextReplyArrivesWhole) {
  ASSERT_EQ(ExchangeRequest(CommGetVeltharIdentifier), USB_NO_ERROR);
  EXPECT_EQ(device.Requests().back(), (Bytes{1, 0, 0}));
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
  device.Switch({.status = {{9, 1}}});
  ASSERT_EQ(ExchangeRequest(CommSetMUXAddress, {2}), USB_NO_ERROR);
  EXPECT_EQ(ReplyStatus(RxBuffer, UsbBytesRead), 1);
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
