#pragma once
// The PRYL device link: the command packets, the exchange of one request and one reply over the
// device's serial port, the device object with its two channel commands, and discovery.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/serial_port.h"

using serial::PortHandle;

// ---- Packets -------------------------------------------------------------------------------

// 128 bytes addressed by positions 1 to 128, as the packet layout counts them.
struct Buffer128 {
  static constexpr std::size_t Size = 128;
  std::array<std::uint8_t, Size> bytes{};
  std::uint8_t& operator[](std::size_t position) { return bytes.at(position - 1); }
  std::uint8_t operator[](std::size_t position) const { return bytes.at(position - 1); }
};

inline constexpr std::size_t CommandOffset = 1;
inline constexpr std::size_t ErrorCodeOffset = 2;
inline constexpr std::size_t NumDataBytesOffset = 3;
inline constexpr std::size_t DataStartOffset = 4;
inline constexpr std::uint32_t CommPacketSize = 62;

inline constexpr std::uint8_t CommNoCommand = 0;
inline constexpr std::uint8_t CommGetVeltharIdentifier = 1;
inline constexpr std::uint8_t CommGetModelNumber = 2;
inline constexpr std::uint8_t CommGetBLFirmwareVersion = 3;
inline constexpr std::uint8_t CommGetAppFirmwareVersion = 4;
inline constexpr std::uint8_t CommGetDeviceHardwareVersion = 5;
inline constexpr std::uint8_t CommSetDeviceDefaultState = 6;
inline constexpr std::uint8_t CommSetDeviceState = 7;
inline constexpr std::uint8_t CommGetDeviceState = 8;
inline constexpr std::uint8_t CommSetMUXAddress = 9;
inline constexpr std::uint8_t CommGetMUXAddress = 10;
inline constexpr std::uint8_t CommGetSerialNumber = 11;

// Fills the request for command with data bytes; returns N, the number of data bytes.
std::uint32_t BuildRequest(Buffer128& request, std::uint8_t command,
                           std::initializer_list<std::uint8_t> data = {});
// Decoding looks only at the bytes that the reply in the buffer delivered (received), never at
// what an earlier, longer reply left behind; empty when the reply is too short to hold the field.
std::optional<std::uint8_t> ReplyStatus(const Buffer128& reply, std::uint32_t received);
std::wstring ReplyText(const Buffer128& reply, std::uint32_t received);
std::optional<std::uint8_t> ReplyVersionByte(const Buffer128& reply, std::uint32_t received);
void ConvertBCDToString(std::uint8_t data, std::wstring& return_string);

// ---- Exchanges -----------------------------------------------------------------------------

inline constexpr std::uint8_t USB_NO_ERROR = 0;
inline constexpr std::uint8_t USB_WRITE_ERROR = 1;
inline constexpr std::uint8_t USB_WRITE_TIMEOUT_ERROR = 2;
inline constexpr std::uint8_t USB_READ_ERROR = 3;
inline constexpr std::uint8_t USB_READ_TIMEOUT_ERROR = 4;

// A command result for a command refused because another exchange is in progress; it lies
// outside both the device statuses and the transport results.
inline constexpr std::int32_t CommandRefusedBusy = -1;

// How long discovery waits for the device. Full: the timeouts and retries a command gets, for the
// discovery at start. Quick: the same steps and checks, each tried once with reads that wait at
// most QuickReadTimeoutMs for a reply, for automatic looks that must never hold the program long
// (a PRYL answers within milliseconds). A device found either way gets the full timeouts.
enum class DiscoveryPace : std::uint8_t { Full, Quick };
inline constexpr std::uint32_t QuickReadTimeoutMs = 250;

class TVtPRYL;

// The exchange state's names below, like this file's and those of the packets, the device object
// and discovery, are fixed, not to be tidied: the tests look them up by them. USB_TIMEOUT_100ms
// counts tries (20 waits of 5 ms), named for the time they add up to.
extern Buffer128 CommBuffer;
extern Buffer128 RxBuffer;
extern PortHandle TemphDevice;
extern std::uint8_t UsbResult;
extern std::uint32_t UsbBytesWritten;
extern std::uint32_t UsbBytesRead;
extern std::int32_t USB_TIMEOUT_5ms;
extern std::int32_t USB_TIMEOUT_100ms;
extern serial::CommTimeouts MyCommTimeouts;
extern std::wstring DevicePath;
// The device object that discovery identified last; empty until then and after it was released.
extern TVtPRYL* myPrylDevice;

// Waits about that long while the window keeps handling its events.
void Delay(std::int32_t Milliseconds);
void WriteDataToUSB(std::uint32_t num_data_bytes, std::int32_t TimeoutValue,
                    std::uint32_t& num_bytes_written, std::uint8_t& result);
void ReadDataFromUSB(std::uint32_t num_bytes_to_read, std::int32_t TimeoutValue,
                     std::uint32_t& num_bytes_read, std::uint8_t& result);
// One request from CommBuffer and its reply into RxBuffer over TemphDevice, with the retry rules
// of the two calls above and that budget for each (0 for a quick discovery: one try); returns the
// transport result, also left in UsbResult.
std::uint8_t ExchangeRequest(std::uint8_t command, std::initializer_list<std::uint8_t> data = {},
                             std::int32_t budget = USB_TIMEOUT_100ms);
// True while an exchange runs: a window event handled inside Delay must not start another.
bool ExchangeInProgress();

// ---- The device object ---------------------------------------------------------------------

// How a command ended, which its result number alone cannot say: device statuses and transport
// results share one number space.
enum class CommandOutcome : std::uint8_t {
  Replied,          // the result is the device's status
  TransportFailed,  // the result is the transport result; the port is now closed
  PortClosed,       // refused: an earlier failure closed the port; nothing was sent
  Busy,             // refused: another exchange was in progress; nothing was sent
};

class TVtPRYL {
 public:
  TVtPRYL() = default;
  // Clears myPrylDevice when it names this object, so that it never points at a released one.
  ~TVtPRYL();
  TVtPRYL(const TVtPRYL&) = delete;
  TVtPRYL& operator=(const TVtPRYL&) = delete;

  const std::wstring& SerialNumber() const { return FSerialNumber; }
  const std::wstring& ModelNumber() const { return FModelNumber; }
  const std::wstring& BootloaderVersion() const { return FBLVersion; }
  const std::wstring& HardwareVersion() const { return FHWVersion; }
  const std::wstring& ApplicationSoftwareVersion() const { return FAppVersion; }
  const std::wstring& COMPort() const { return FComPortName; }
  PortHandle DeviceHandle() const { return hDevice; }
  bool PortOpen() const { return FPortOpen; }
  CommandOutcome LastOutcome() const { return FLastOutcome; }

  // channel is the 0-based index: 0 selects channel 1, 7 selects channel 8.
  std::int32_t ChangeMuxAddress(std::uint8_t channel);
  std::int32_t DisableAllChannels();
  // Closes the port unless a failed exchange closed it already; returns whether it closed now.
  bool ClosePort();

 private:
  friend struct Identification;
  std::int32_t Command(std::uint8_t command, std::initializer_list<std::uint8_t> data);

  std::wstring FSerialNumber;
  std::wstring FModelNumber;
  std::wstring FBLVersion;
  std::wstring FHWVersion;
  std::wstring FAppVersion;
  std::uint8_t FCurrentChannel = 0;
  std::uint8_t FDeviceStatus = 0;
  std::wstring FComPortName;
  PortHandle hDevice = serial::InvalidPortHandle;
  bool FPortOpen = false;
  CommandOutcome FLastOutcome = CommandOutcome::Replied;
};

// ---- Discovery -----------------------------------------------------------------------------

inline constexpr std::wstring_view RegPathEnumUsbser = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum\\";
inline constexpr std::wstring_view PRYL_VID_PID = L"USB\\VID_7A3E&PID_4C19\\";
inline constexpr std::wstring_view DeviceKeyPrefix = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3E&PID_4C19\\";
inline constexpr std::wstring_view KeyNameDeviceParams = L"Device Parameters";
inline constexpr std::wstring_view AnySerialNumber = L"AnySerialNumber";
inline constexpr std::wstring_view VeltharID = L"Velthar Tech";
inline constexpr std::wstring_view ModelNumberString = L"PRX-6120";

// The port a discovery tried, and why it could not use it: no failure and right line settings
// when it could, or when it never got as far as a port (then PortName is empty).
struct PortProblem {
  serial::OpenFailure Failure = serial::OpenFailure::None;
  bool WrongLineSettings = false;
  std::wstring PortName;
};

// Finds the PRYL with that serial number, or any PRYL for AnySerialNumber; empty when none was
// found, and then *problem, when given, says which port it tried and why that failed. A broken
// device list throws registry::StoreError.
std::unique_ptr<TVtPRYL> VtDiscoverDevice(std::wstring_view SerialNumber, DiscoveryPace pace = DiscoveryPace::Full,
                                          PortProblem* problem = nullptr);

// A PRYL's entry on the serial driver's list, read without opening its port.
struct ListedPort {
  std::wstring SerialNumber;
  std::wstring PortName;
};
// The PRYLs attached now, from one reading of the device list: those on it, and those with the
// PRYL's vendor and product IDs that it leaves out (registry::LeftOut says why).
struct AttachedPryls {
  std::vector<ListedPort> Listed;
  std::vector<registry::LeftOut> LeftOut;
};
AttachedPryls VtAttachedPryls();
// Opens the listed port and identifies the PRYL on it as discovery does, its serial number checked
// against the list's; empty when it fails, and then *problem, when given, says why.
std::unique_ptr<TVtPRYL> VtDiscoverListedDevice(const ListedPort& port, DiscoveryPace pace = DiscoveryPace::Full,
                                                PortProblem* problem = nullptr);

// Every PRYL on the serial driver's list, each opened and identified as discovery does it.
struct ListedDevice {
  std::wstring SerialNumber;  // from the list
  std::wstring PortName;
  std::unique_ptr<TVtPRYL> Device;  // empty when the port could not be used or did not identify
  PortProblem Problem;
};
std::vector<ListedDevice> VtListDevices();
