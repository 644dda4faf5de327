#include "device_link/VtPRYL.h"
#include "platform/registry.h"

PortProblem DiscoveryPortProblem;

namespace {

constexpr std::size_t SerialNumberLength = 13;

// Closes the port discovery opened unless it was handed on to the device object.
class OpenedPort {
 public:
  explicit OpenedPort(PortHandle port) : port_(port) {}
  ~OpenedPort() {
    if (port_ != serial::InvalidPortHandle) serial::Close(port_);
  }
  OpenedPort(const OpenedPort&) = delete;
  OpenedPort& operator=(const OpenedPort&) = delete;
  void HandOn() { port_ = serial::InvalidPortHandle; }

 private:
  PortHandle port_;
};

struct Entry {
  std::wstring SerNumString;
  std::wstring CurrentComPort;
};

// The port of the first listed device that matches; empty when there is none. The reader is
// released on every path, also when a value of the list is broken.
std::optional<Entry> FindInStore(std::wstring_view SerialNumber) {
  registry::Registry reg;
  if (!reg.KeyExists(RegPathEnumUsbser) || !reg.OpenKey(RegPathEnumUsbser, false)) return std::nullopt;
  std::int32_t NumComPorts = reg.ReadInteger(L"Count");
  bool PrylFound = false;
  Entry entry;
  for (std::int32_t LoopCount = 1; LoopCount <= NumComPorts && !PrylFound; ++LoopCount) {
    std::wstring name = std::to_wstring(LoopCount - 1);
    // The driver numbers its entries without gaps; a count past them must not keep the scan
    // going for billions of empty reads.
    if (!reg.ValueExists(name)) break;
    std::wstring RegValueString = reg.ReadString(name);
    std::wstring VidPidString = RegValueString.substr(0, PRYL_VID_PID.size());
    entry.SerNumString = RegValueString.size() > PRYL_VID_PID.size()
                             ? RegValueString.substr(PRYL_VID_PID.size(), SerialNumberLength)
                             : std::wstring();
    PrylFound = VidPidString == PRYL_VID_PID &&
                (SerialNumber == AnySerialNumber || entry.SerNumString == SerialNumber);
  }
  if (!PrylFound) return std::nullopt;
  reg.CloseKey();
  std::wstring device_key = std::wstring(DeviceKeyPrefix) + entry.SerNumString + L"\\" + std::wstring(KeyNameDeviceParams);
  if (!reg.KeyExists(device_key) || !reg.OpenKey(device_key, false)) return std::nullopt;
  entry.CurrentComPort = reg.ReadString(L"PortName");
  return entry;
}

bool Query(std::uint8_t command) { return ExchangeRequest(command) == USB_NO_ERROR; }

std::wstring QueriedText() { return ReplyText(RxBuffer, UsbBytesRead); }

}  // namespace

std::unique_ptr<TVtPRYL> VtDiscoverDevice(std::wstring_view SerialNumber) {
  MyCommTimeouts = {.ReadIntervalTimeout = 10, .ReadTotalTimeoutMultiplier = 10,
                    .ReadTotalTimeoutConstant = 2000, .WriteTotalTimeoutMultiplier = 5,
                    .WriteTotalTimeoutConstant = 1};
  DiscoveryPortProblem = {};
  std::optional<Entry> entry = FindInStore(SerialNumber);
  if (!entry) return nullptr;

  DevicePath = L"\\\\.\\" + entry->CurrentComPort;
  serial::OpenFailure why = serial::OpenFailure::None;
  TemphDevice = serial::Open(DevicePath, why);
  if (TemphDevice == serial::InvalidPortHandle) {
    DiscoveryPortProblem = {why, entry->CurrentComPort};
    return nullptr;
  }
  OpenedPort port(TemphDevice);

  serial::LineSettings MyDCB;
  bool readable = serial::GetLineSettings(TemphDevice, MyDCB);
  serial::SetTimeouts(TemphDevice, MyCommTimeouts);
  if (!readable || MyDCB.BaudRate != 115200 || MyDCB.ByteSize != 8 || MyDCB.Parity != 0) return nullptr;

  if (!Query(CommGetVeltharIdentifier) || QueriedText() != VeltharID) return nullptr;
  if (!Query(CommGetModelNumber) || QueriedText() != ModelNumberString) return nullptr;
  if (!Query(CommGetSerialNumber) || ReplyStatus(RxBuffer, UsbBytesRead) != 0 ||
      QueriedText() != entry->SerNumString)
    return nullptr;

  auto device = std::make_unique<TVtPRYL>();
  myPrylDevice = device.get();
  device->FSerialNumber = QueriedText();
  device->hDevice = TemphDevice;
  device->FComPortName = entry->CurrentComPort;
  device->FModelNumber = ModelNumberString;

  for (auto [command, field] : {std::pair{CommGetBLFirmwareVersion, &device->FBLVersion},
                                std::pair{CommGetAppFirmwareVersion, &device->FAppVersion},
                                std::pair{CommGetDeviceHardwareVersion, &device->FHWVersion}}) {
    // A reply too short to hold the version byte is a failure, not version 0.0.
    std::optional<std::uint8_t> version = Query(command) ? ReplyVersionByte(RxBuffer, UsbBytesRead) : std::nullopt;
    if (!version) {
      myPrylDevice = nullptr;
      return nullptr;
    }
    std::wstring text;
    ConvertBCDToString(*version, text);
    *field = L"V" + text;
  }
  port.HandOn();
  device->FPortOpen = true;
  return device;
}
