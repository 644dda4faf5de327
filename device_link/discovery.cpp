#include "device_link/VtPRYL.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstdint>

namespace {

// The port timeouts of a discovery at that pace: the device link's own, or for a quick one the
// same with the read's total cut to QuickReadTimeoutMs.
serial::CommTimeouts TimeoutsFor(DiscoveryPace pace) {
  serial::CommTimeouts timeouts = MyCommTimeouts;
  if (pace == DiscoveryPace::Quick) {
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = QuickReadTimeoutMs;
  }
  return timeouts;
}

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

// The matching entries of the device list with their ports, in list order; discovery takes only
// the first match, whatever comes of it.
std::vector<Entry> ScanStore(registry::Registry& reg, std::wstring_view SerialNumber, bool first_only) {
  std::vector<Entry> found;
  if (!reg.KeyExists(RegPathEnumUsbser) || !reg.OpenKey(RegPathEnumUsbser, false)) return found;
  std::int32_t NumComPorts = reg.ReadInteger(L"Count");
  // A missing entry reads as empty and the scan goes on past it. The driver numbers its entries
  // from 0 within the values its key holds, so the scan ends there: a huge "Count" costs nothing.
  const std::int32_t LastEntry = static_cast<std::int32_t>(std::min<std::int64_t>(NumComPorts, reg.ValueCount()));
  std::vector<std::wstring> serials;
  for (std::int32_t LoopCount = 1; LoopCount <= LastEntry; ++LoopCount) {
    std::wstring RegValueString = reg.ReadString(std::to_wstring(LoopCount - 1));
    std::wstring VidPidString = RegValueString.substr(0, PRYL_VID_PID.size());
    std::wstring SerNumString = RegValueString.size() > PRYL_VID_PID.size()
                                    ? RegValueString.substr(PRYL_VID_PID.size(), SerialNumberLength)
                                    : std::wstring();
    bool PrylFound = VidPidString == PRYL_VID_PID &&
                     (SerialNumber == AnySerialNumber || SerNumString == SerialNumber);
    if (!PrylFound) continue;
    serials.push_back(SerNumString);
    if (first_only) break;
  }
  for (const std::wstring& SerNumString : serials) {
    reg.CloseKey();
    // Appended: in one chain of operator+, GCC 12's fortified copies see an overflow that is not there.
    std::wstring device_key{DeviceKeyPrefix};
    device_key += SerNumString;
    device_key += L'\\';
    device_key += KeyNameDeviceParams;
    if (!reg.KeyExists(device_key) || !reg.OpenKey(device_key, false)) {
      if (first_only) return found;
      continue;
    }
    found.push_back({SerNumString, reg.ReadString(L"PortName")});
  }
  return found;
}

// The reader is released on every path, also when a value of the list is broken.
std::vector<Entry> ScanStore(std::wstring_view SerialNumber, bool first_only) {
  registry::Registry reg;
  return ScanStore(reg, SerialNumber, first_only);
}

// The repeats each write and read of an identification exchange gets: a quick discovery tries once.
std::int32_t BudgetFor(DiscoveryPace pace) { return pace == DiscoveryPace::Quick ? 0 : USB_TIMEOUT_100ms; }

bool Query(std::uint8_t command, DiscoveryPace pace) { return ExchangeRequest(command, {}, BudgetFor(pace)) == USB_NO_ERROR; }

std::wstring QueriedText() { return ReplyText(RxBuffer, UsbBytesRead); }

}  // namespace

// Opens the port of one listed entry, checks it and identifies the device on it.
struct Identification {
  static std::unique_ptr<TVtPRYL> Run(const Entry& entry, DiscoveryPace pace, PortProblem& problem) {
    problem = {};
    problem.PortName = entry.CurrentComPort;
    DevicePath = L"\\\\.\\" + entry.CurrentComPort;
    TemphDevice = serial::Open(DevicePath, problem.Failure);
    if (TemphDevice == serial::InvalidPortHandle) return nullptr;
    OpenedPort port(TemphDevice);

    serial::LineSettings MyDCB;
    bool readable = serial::GetLineSettings(TemphDevice, MyDCB);
    serial::SetTimeouts(TemphDevice, TimeoutsFor(pace));
    if (!readable || MyDCB.BaudRate != 115200 || MyDCB.ByteSize != 8 || MyDCB.Parity != 0) {
      problem.WrongLineSettings = true;
      return nullptr;
    }

    if (!Query(CommGetVeltharIdentifier, pace) || QueriedText() != VeltharID) return nullptr;
    if (!Query(CommGetModelNumber, pace) || QueriedText() != ModelNumberString) return nullptr;
    if (!Query(CommGetSerialNumber, pace) || ReplyStatus(RxBuffer, UsbBytesRead) != 0 ||
        QueriedText() != entry.SerNumString)
      return nullptr;

    auto device = std::make_unique<TVtPRYL>();
    device->FSerialNumber = QueriedText();
    device->hDevice = TemphDevice;
    device->FComPortName = entry.CurrentComPort;
    device->FModelNumber = ModelNumberString;

    for (auto [command, field] : {std::pair{CommGetBLFirmwareVersion, &device->FBLVersion},
                                  std::pair{CommGetAppFirmwareVersion, &device->FAppVersion},
                                  std::pair{CommGetDeviceHardwareVersion, &device->FHWVersion}}) {
      // A reply too short to hold the version byte is a failure, not version 0.0.
      std::optional<std::uint8_t> version =
          Query(command, pace) ? ReplyVersionByte(RxBuffer, UsbBytesRead) : std::nullopt;
      if (!version) return nullptr;
      std::wstring text;
      ConvertBCDToString(*version, text);
      *field = L"V" + text;
    }
    // The device's commands get the full timeouts, whatever pace found it.
    if (pace != DiscoveryPace::Full) serial::SetTimeouts(TemphDevice, MyCommTimeouts);
    port.HandOn();
    device->FPortOpen = true;
    // Named only once identified: a failed identification leaves the device named before.
    myPrylDevice = device.get();
    return device;
  }
};

std::unique_ptr<TVtPRYL> VtDiscoverDevice(std::wstring_view SerialNumber, DiscoveryPace pace, PortProblem* problem) {
  PortProblem unasked;
  PortProblem& told = problem ? *problem : unasked;
  told = {};
  std::vector<Entry> entries = ScanStore(SerialNumber, true);
  if (entries.empty()) return nullptr;
  return Identification::Run(entries.front(), pace, told);
}

std::vector<ListedDevice> VtListDevices() {
  std::vector<ListedDevice> listed;
  for (const Entry& entry : ScanStore(AnySerialNumber, false)) {
    ListedDevice device{entry.SerNumString, entry.CurrentComPort, nullptr, {}};
    device.Device = Identification::Run(entry, DiscoveryPace::Full, device.Problem);
    listed.push_back(std::move(device));
  }
  return listed;
}

AttachedPryls VtAttachedPryls() {
  AttachedPryls attached;
  registry::Registry reg;
  for (const Entry& entry : ScanStore(reg, AnySerialNumber, false))
    attached.Listed.push_back({entry.SerNumString, entry.CurrentComPort});
  for (registry::LeftOut& device : reg.LeftOutDevices())
    if (device.Ids == PRYL_VID_PID) attached.LeftOut.push_back(std::move(device));
  return attached;
}

std::unique_ptr<TVtPRYL> VtDiscoverListedDevice(const ListedPort& port, DiscoveryPace pace, PortProblem* problem) {
  PortProblem unasked;
  return Identification::Run({port.SerialNumber, port.PortName}, pace, problem ? *problem : unasked);
}
