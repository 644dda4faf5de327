#include <algorithm>
#include <span>

#include "device_link/VtPRYL.h"
#include "platform/scope_end.h"
#include "platform/wait.h"

Buffer128 CommBuffer;
Buffer128 RxBuffer;
PortHandle TemphDevice = serial::InvalidPortHandle;
std::uint8_t UsbResult = USB_NO_ERROR;
std::uint32_t UsbBytesWritten = 0;
std::uint32_t UsbBytesRead = 0;
std::int32_t USB_TIMEOUT_5ms = 5;
std::int32_t USB_TIMEOUT_100ms = 20;
// Every port discovery opens gets these; tests of silent devices shorten them.
serial::CommTimeouts MyCommTimeouts{.ReadIntervalTimeout = 10, .ReadTotalTimeoutMultiplier = 10,
                                    .ReadTotalTimeoutConstant = 2000, .WriteTotalTimeoutMultiplier = 5,
                                    .WriteTotalTimeoutConstant = 1};
std::wstring DevicePath;
TVtPRYL* myPrylDevice = nullptr;

TVtPRYL::~TVtPRYL() {
  if (myPrylDevice == this) myPrylDevice = nullptr;
}

namespace {

bool exchange_in_progress = false;

std::size_t Clamp(std::uint64_t count) { return static_cast<std::size_t>(std::min<std::uint64_t>(count, Buffer128::Size)); }

// The shape both transport calls share: one attempt, then repeats while nothing moves, each
// repeat followed by a wait, until the budget reaches 0; a budget of 0 allows no repeat.
template <class Attempt>
std::uint8_t Transfer(Attempt attempt, std::uint32_t& moved, std::int32_t budget,
                      std::uint8_t call_failed, std::uint8_t timed_out) {
  if (!attempt()) return call_failed;
  for (;;) {
    if (moved != 0) return USB_NO_ERROR;
    // Without a budget the one attempt stands; its wait still lets the window handle its events.
    if (budget > 0 && !attempt()) return call_failed;
    Delay(USB_TIMEOUT_5ms);
    if (--budget <= 0) return timed_out;
  }
}

}  // namespace

bool ExchangeInProgress() { return exchange_in_progress; }

void Delay(std::int32_t Milliseconds) { waiting::WaitHandlingEvents(Milliseconds); }

void WriteDataToUSB(std::uint32_t num_data_bytes, std::int32_t TimeoutValue,
                    std::uint32_t& num_bytes_written, std::uint8_t& result) {
  num_bytes_written = 0;
  serial::Flush(TemphDevice);
  auto request = std::span<const std::uint8_t>(CommBuffer.bytes).first(Clamp(std::uint64_t{num_data_bytes} + 3));
  result = Transfer([&] { return serial::Write(TemphDevice, request, num_bytes_written); },
                    num_bytes_written, TimeoutValue, USB_WRITE_ERROR, USB_WRITE_TIMEOUT_ERROR);
}

void ReadDataFromUSB(std::uint32_t num_bytes_to_read, std::int32_t TimeoutValue,
                     std::uint32_t& num_bytes_read, std::uint8_t& result) {
  num_bytes_read = 0;
  auto reply = std::span<std::uint8_t>(RxBuffer.bytes).first(Clamp(num_bytes_to_read));
  result = Transfer([&] { return serial::Read(TemphDevice, reply, num_bytes_read); },
                    num_bytes_read, TimeoutValue, USB_READ_ERROR, USB_READ_TIMEOUT_ERROR);
}

std::uint8_t ExchangeRequest(std::uint8_t command, std::initializer_list<std::uint8_t> data, std::int32_t budget) {
  // The exchange state is taken until the exchange ends, also when a wait throws.
  exchange_in_progress = true;
  AtScopeEnd released([] { exchange_in_progress = false; });
  std::uint32_t n = BuildRequest(CommBuffer, command, data);
  WriteDataToUSB(n, budget, UsbBytesWritten, UsbResult);
  if (UsbResult == USB_NO_ERROR) ReadDataFromUSB(CommPacketSize, budget, UsbBytesRead, UsbResult);
  return UsbResult;
}

std::int32_t TVtPRYL::ChangeMuxAddress(std::uint8_t channel) { return Command(CommSetMUXAddress, {channel}); }

std::int32_t TVtPRYL::DisableAllChannels() { return Command(CommSetDeviceDefaultState, {}); }

std::int32_t TVtPRYL::Command(std::uint8_t command, std::initializer_list<std::uint8_t> data) {
  // Refusals come first and touch nothing the exchange in progress relies on.
  if (ExchangeInProgress()) {
    FLastOutcome = CommandOutcome::Busy;
    return CommandRefusedBusy;
  }
  if (!FPortOpen) {
    FLastOutcome = CommandOutcome::PortClosed;
    return USB_WRITE_ERROR;
  }
  TemphDevice = hDevice;
  if (ExchangeRequest(command, data) == USB_NO_ERROR) {
    if (auto status = ReplyStatus(RxBuffer, UsbBytesRead)) {
      FLastOutcome = CommandOutcome::Replied;
      return *status;
    }
    UsbResult = USB_READ_ERROR;  // a single byte cannot carry a status
  }
  serial::Close(TemphDevice);
  FPortOpen = false;
  FLastOutcome = CommandOutcome::TransportFailed;
  return UsbResult;
}

bool TVtPRYL::ClosePort() {
  if (!FPortOpen || ExchangeInProgress()) return false;
  serial::Close(hDevice);
  FPortOpen = false;
  return true;
}
