// Discovery, and the commands of a device it found, over a device list and a port that the fuzz
// input makes up: counts, identifiers of any length and content, missing and mistyped values,
// line settings, and replies that are missing, failed, cut, split, mislabelled or pure noise.
// Whatever comes, the reader is released, every opened port is closed once, and nothing but a
// broken list's StoreError escapes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "device_link/VtPRYL.h"
#include "fuzz_input.h"
#include "platform/memory/memory_store.h"
#include "platform/registry.h"
#include "support/recorded_waits.h"
#include "support/scripted_port.h"

namespace {

using scripted_port::Step;

constexpr std::wstring_view EnumKey = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";
// Length of a generated serial number: 12 fixed characters and one digit, which stays one digit
// because there are at most 8 entries.
constexpr std::size_t SerialLength = 13;

// A value of any of the three stored kinds, used where the code under test expects one particular
// kind.
registry::Value OddValue(fuzz::Input& in) {
  switch (in.Byte() % 3) {
    case 0: return static_cast<std::int32_t>(in.Word());
    case 1: return in.Text();
    default: return in.Bytes(in.Byte());
  }
}

// Fills the device list; returns the serial numbers of the entries that carry the PRYL's prefix.
std::vector<std::wstring> FillStore(fuzz::Input& in) {
  // The table is shared between runs, so entries of the previous input have to go first.
  auto& table = memory_store::Table();
  table.Clear();
  std::vector<std::wstring> prylSerials;
  // Leaves the enumeration key out altogether, which differs from a key that exists without a
  // Count.
  if (in.Byte() == 1) return prylSerials;
  table.AddKey(EnumKey);

  std::size_t entries = 1 + in.Byte() % 8;
  // Count is right, absent or arbitrary, so it can promise more or fewer entries than the loop
  // below writes.
  switch (in.Byte() % 3) {
    case 0: table.Set(EnumKey, L"Count", static_cast<std::int32_t>(entries)); break;
    case 1: break;
    default: table.Set(EnumKey, L"Count", OddValue(in)); break;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    std::wstring serial = L"PRYL00000000" + std::to_wstring(i + 1);
    std::wstring name = std::to_wstring(i);
    // 0 keeps the regular serial and 1 puts any text behind the prefix. The other cases skip the
    // port and the returned list: text without the added prefix, a value of any kind, or a gap in
    // the numbering.
    switch (in.Byte() % 5) {
      case 0: break;
      case 1: serial = in.Text(); break;
      case 2: table.Set(EnumKey, name, in.Text()); continue;
      case 3: table.Set(EnumKey, name, OddValue(in)); continue;
      default: continue;
    }
    table.Set(EnumKey, name, std::wstring(PRYL_VID_PID) + serial);
    // The entry keeps its full text, but the device key and the returned serial use the first 13
    // characters: a serial of 20 is listed whole and keyed by its first 13.
    prylSerials.push_back(serial.substr(0, SerialLength));

    std::wstring key = std::wstring(DeviceKeyPrefix) + prylSerials.back() + L"\\" + std::wstring(KeyNameDeviceParams);
    switch (in.Byte() % 4) {
      case 0: table.Set(key, L"PortName", L"ttyACM" + std::to_wstring(i)); break;
      case 1: break;
      case 2: table.AddKey(key); break;
      default: table.Set(key, L"PortName", OddValue(in)); break;
    }
  }
  return prylSerials;
}

// Each character keeps its low byte only, so U+0141 goes out as 0x41.
std::vector<std::uint8_t> Text(std::uint8_t command, std::wstring_view text) {
  std::vector<std::uint8_t> data;
  for (wchar_t c : text) data.push_back(static_cast<std::uint8_t>(c));
  return scripted_port::Reply(command, 0, data).bytes;
}

// What a PRYL with that serial number answers to the identification, in its order.
std::vector<std::vector<std::uint8_t>> Identification(std::wstring_view serial) {
  return {Text(CommGetVeltharIdentifier, VeltharID), Text(CommGetModelNumber, ModelNumberString),
          Text(CommGetSerialNumber, serial),         scripted_port::Reply(CommGetBLFirmwareVersion, 0, {0x12}).bytes,
          scripted_port::Reply(CommGetAppFirmwareVersion, 0, {0x20}).bytes,
          scripted_port::Reply(CommGetDeviceHardwareVersion, 0, {0x10}).bytes};
}

// Queues the write and read steps of one exchange. request_size is the count a complete write
// reports. Calls must follow the order in which the device code makes its exchanges.
void ScriptExchange(fuzz::Input& in, std::vector<std::uint8_t> reply, std::uint32_t request_size) {
  auto& script = scripted_port::Current();
  switch (in.Byte() % 4) {
    case 0: script.writes.push_back({.ok = true, .bytes = {}, .count = request_size}); break;
    case 1:
      script.writes.push_back({.ok = true, .bytes = {}, .count = 0});
      script.writes.push_back({.ok = true, .bytes = {}, .count = request_size});
      break;
    // The read steps below are queued even after a failed write.
    case 2: script.writes.push_back({.ok = false, .bytes = {}, .count = 0}); break;
    default: script.writes.push_back({.ok = true, .bytes = {}, .count = in.Word()}); break;
  }
  switch (in.Byte() % 8) {
    case 0: break;
    case 1: script.reads.push_back(Step{}); break;
    case 2: script.reads.push_back({.ok = false, .bytes = {}, .count = 0}); return;
    case 3: reply = in.Bytes(in.Byte()); break;
    // The packet offsets count from 1, hence the - 1 for the index.
    case 4: reply[ErrorCodeOffset - 1] = in.Byte(); break;
    case 5: reply[NumDataBytesOffset - 1] = in.Byte(); break;
    // The remainder is below the full size, so at least one byte is lost and the reply may become
    // empty.
    case 6: reply.resize(in.Byte() % reply.size()); break;
    default: {
      // Splits the reply over two reads: with 5 bytes and a cut of 2 they deliver 2 and 3. The
      // first part must be copied before the erase. A cut of 0 gives an empty read, then the whole
      // reply.
      std::size_t cut = in.Byte() % reply.size();
      script.reads.push_back({.ok = true, .bytes = {reply.begin(), reply.begin() + cut}, .count = 0});
      reply.erase(reply.begin(), reply.begin() + cut);
      break;
    }
  }
  script.reads.push_back({.ok = true, .bytes = reply, .count = 0});
}

void CheckFound(const TVtPRYL& device) {
  fuzz::Check(device.PortOpen(), "a found device has its port open");
  const serial::LineSettings& line = scripted_port::Current().line;
  fuzz::Check(line.BaudRate == 115200 && line.ByteSize == 8 && line.Parity == 0,
              "found only on 115200 baud, 8 data bits, no parity");
  fuzz::Check(device.ModelNumber() == ModelNumberString, "model");
  fuzz::Check(device.SerialNumber().size() <= SerialLength, "serial number fits the list's field");
  for (const std::wstring* version :
       {&device.BootloaderVersion(), &device.ApplicationSoftwareVersion(), &device.HardwareVersion()})
    fuzz::Check(version->starts_with(L"V") && version->find(L'.') != std::wstring::npos, "version text");
}

// Expects a freshly found device with its port open. The command order matches the three exchanges
// scripted last in the entry function.
void Use(fuzz::Input& in, TVtPRYL& device) {
  CheckFound(device);
  for (int command = 0; command < 3; ++command) {
    std::int32_t result = command == 1 ? device.DisableAllChannels() : device.ChangeMuxAddress(in.Byte());
    CommandOutcome outcome = device.LastOutcome();
    fuzz::Check(outcome != CommandOutcome::Busy, "no exchange overlaps another");
    fuzz::Check(outcome != CommandOutcome::TransportFailed || (result >= 1 && result <= 4),
                "a failed exchange returns its transport result");
    // The loop goes on after a failure, so later commands also meet a closed port and must not
    // claim a reply while it stays closed.
    fuzz::Check((outcome == CommandOutcome::Replied) == device.PortOpen(), "only a failure closes the port");
  }
  // Also runs when a failure has already closed the port; the open and close counts must still
  // agree at the end.
  device.ClosePort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in({data, size});
  // The fuzzer calls this function many times in one process, so global state is reset to make a
  // run depend on its input alone.
  scripted_port::Reset();
  recorded_waits::Reset();
  CommBuffer = {};
  RxBuffer = {};
  myPrylDevice = nullptr;

  // Choices are read in sequence, so adding or moving a read changes what saved inputs mean.
  std::vector<std::wstring> serials = FillStore(in);
  auto& script = scripted_port::Current();
  // Braces evaluate left to right, which fixes the order of these reads; 0 keeps the settings that
  // Reset left.
  if (in.Byte() != 0) script.line = {in.Word(), in.Byte(), in.Byte()};

  bool list = in.Byte() % 2 == 1;
  std::wstring filter(AnySerialNumber);
  // Choice 1 without any serial falls through and keeps the filter that accepts any serial number.
  if (std::uint8_t choice = in.Byte() % 3; choice == 1 && !serials.empty()) filter = serials.front();
  else if (choice == 2) filter = in.Text();

  // Listing gets six identification exchanges per recorded serial, discovery gets one set from the
  // first serial, whatever the filter asks for.
  std::size_t devices = list ? serials.size() : 1;
  for (std::size_t d = 0; d < devices; ++d)
    for (const auto& reply : Identification(serials.empty() ? L"" : serials[d]))
      ScriptExchange(in, reply, 3);
  // One set of commands follows all identifications, so further listed devices work with what is
  // left of the script. The address command's request is one byte longer.
  for (std::uint8_t command : {CommSetMUXAddress, CommSetDeviceDefaultState, CommSetMUXAddress})
    ScriptExchange(in, scripted_port::Reply(command, 0).bytes, command == CommSetMUXAddress ? 4 : 3);

  try {
    if (list) {
      for (ListedDevice& listed : VtListDevices())
        if (listed.Device) Use(in, *listed.Device);
    } else if (std::unique_ptr<TVtPRYL> device = VtDiscoverDevice(filter)) {
      Use(in, *device);
    }
  } catch (const registry::StoreError&) {
    // The device list has to be read completely before the first port is touched.
    fuzz::Check(scripted_port::CallsOf("open").empty(), "a broken list stops before any port is opened");
  }
  myPrylDevice = nullptr;

  // The devices from the try block are destroyed by now, so whatever their destructors release is
  // included in these checks.
  fuzz::Check(registry::LiveReaders() == 0, "the reader is released on every path");
  fuzz::Check(!ExchangeInProgress(), "no exchange is left in progress");
  fuzz::Check(scripted_port::CallsOf("open").size() == scripted_port::CallsOf("close").size(),
              "every opened port is closed exactly once");
  return 0;
}
