// The Linux device list as presented from what udev tells of the USB serial ports: any number of
// devices with any vendor and product, a serial string or none (of any bytes, or near-duplicates
// that differ in case), node names of any bytes, numbered with or without leading zeros, and
// cdc_acm or another driver. The list and the devices it leaves out are the same whatever order
// udev gives the devices in, every entry is an instance identifier of the driver's form whose
// device key names one of the devices' ports, no two entries are equal as the registry compares
// them, every device that could be matched is listed, every other device is named as left out,
// in printable text, and one left out for its serial names the listed port that has it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "fuzz_input.h"
#include "platform/key_table/key_table.h"
#include "platform/linux/usb_serial_list.h"
#include "platform/text.h"

namespace {

std::string Bytes(fuzz::Input& in) {
  std::string bytes;
  for (std::size_t n = in.Byte() % 24; n > 0; --n) bytes += static_cast<char>(in.Byte());
  return bytes;
}

std::optional<std::string> Serial(fuzz::Input& in) {
  static const char* const near[] = {"PRYL000000001", "pryl000000001", "PRYL000000002", "PRYL 00001", "PRYL\\0001"};
  switch (in.Byte() % 4) {
    case 0: return near[in.Byte() % std::size(near)];
    case 1: return std::nullopt;
    case 2: return std::string();
    default: return Bytes(in);
  }
}

std::string NodeName(fuzz::Input& in) {
  static const char* const prefixes[] = {"ttyACM", "ttyACM0", "ttyUSB", "tty-ACM_"};
  if (in.Byte() % 4 == 3) return Bytes(in);
  return prefixes[in.Byte() % std::size(prefixes)] + std::to_string(in.Byte() % 12);
}

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

// "USB\VID_xxxx&PID_xxxx\" and a serial of printable ASCII without a backslash.
bool WellFormedInstance(const std::wstring& id) {
  constexpr std::wstring_view form = L"USB\\VID_####&PID_####\\";
  if (id.size() <= form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == L'#' ? !IsHex(id[i]) : id[i] != form[i]) return false;
  return std::all_of(id.begin() + form.size(), id.end(), [](wchar_t c) { return c > L' ' && c < 0x7F && c != L'\\'; });
}

// The list as a reader sees it: each entry with its port, in order.
std::vector<std::pair<std::wstring, std::wstring>> Read(const registry::KeyTable& table) {
  const registry::Value* count = table.Find(registry::DriverEnumKey, L"Count");
  fuzz::Check(count && std::holds_alternative<std::int32_t>(*count), "the list has a Count");
  const auto n = static_cast<std::size_t>(std::get<std::int32_t>(*count));
  fuzz::Check(table.ValueCount(registry::DriverEnumKey) == n + 1, "Count and the entries, nothing else");
  std::vector<std::pair<std::wstring, std::wstring>> list;
  for (std::size_t i = 0; i < n; ++i) {
    const registry::Value* entry = table.Find(registry::DriverEnumKey, std::to_wstring(i));
    fuzz::Check(entry && std::holds_alternative<std::wstring>(*entry), "every entry up to Count is a text");
    const std::wstring& id = std::get<std::wstring>(*entry);
    const registry::Value* port =
        table.Find(std::wstring(registry::DeviceKeyRoot) + id + L"\\Device Parameters", L"PortName");
    fuzz::Check(port && std::holds_alternative<std::wstring>(*port), "every entry has its port");
    list.emplace_back(id, std::get<std::wstring>(*port));
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in({data, size});
  std::vector<usb_serial::Device> devices(in.Byte() % 12);
  for (usb_serial::Device& device : devices) {
    device.VendorId = in.Byte() % 2 ? 0x7A3E : static_cast<std::uint16_t>(in.Word());
    device.ProductId = in.Byte() % 2 ? 0x4C19 : static_cast<std::uint16_t>(in.Word());
    device.Serial = Serial(in);
    device.NodeName = NodeName(in);
    if (in.Byte() % 8 == 0) device.Driver = in.Byte() % 2 ? "ftdi_sio" : "";
  }
  const registry::KeyTable table = usb_serial::Present(devices);
  const auto list = Read(table);
  const std::vector<registry::LeftOut>& left_out = table.LeftOutDevices();

  std::vector<usb_serial::Device> reordered = devices;
  std::reverse(reordered.begin(), reordered.end());
  if (!reordered.empty()) std::rotate(reordered.begin(), reordered.begin() + in.Byte() % reordered.size(), reordered.end());
  const registry::KeyTable again = usb_serial::Present(reordered);
  fuzz::Check(Read(again) == list, "the same list for any order of the devices");
  fuzz::Check(again.LeftOutDevices() == left_out, "the same devices left out for any order of the devices");
  fuzz::Check(list.size() + left_out.size() == devices.size(), "every device is listed or left out");
  for (const registry::LeftOut& device : left_out) {
    for (const std::wstring* shown : {&device.Serial, &device.PortName, &device.Detail})
      fuzz::Check(std::all_of(shown->begin(), shown->end(), [](wchar_t c) { return c >= L' ' && c < 0x7F; }),
                  "a device left out is named in printable text");
    if (device.Why != registry::LeftOut::Reason::SameSerial) continue;
    const std::wstring id = text::AsciiUpper(device.Ids + device.Serial);
    fuzz::Check(std::any_of(list.begin(), list.end(),
                            [&](const auto& entry) { return entry.second == device.Detail && text::AsciiUpper(entry.first) == id; }),
                "a device left out for its serial names the listed port that has it");
  }

  std::set<std::wstring> nodes;
  for (const usb_serial::Device& device : devices) nodes.insert(text::WidenAscii(device.NodeName));
  std::set<std::wstring> listed;
  for (const auto& [id, port] : list) {
    fuzz::Check(WellFormedInstance(id), "every entry is a well-formed instance identifier");
    fuzz::Check(nodes.contains(port), "every port is one of the devices'");
    fuzz::Check(listed.insert(text::AsciiUpper(id)).second, "no two entries are equal");
  }
  // Every device with a serial and a node name that a key can carry is there, as itself or as
  // the one that took its identifier.
  for (const usb_serial::Device& device : devices) {
    if (!device.Serial || device.Driver != "cdc_acm") continue;
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", device.VendorId, device.ProductId);
    const std::wstring id = text::WidenAscii(head + *device.Serial);
    const bool usable = WellFormedInstance(id) && !device.NodeName.empty() &&
                        std::all_of(device.NodeName.begin(), device.NodeName.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 c == '_' || c == '-';
                        });
    if (usable) fuzz::Check(listed.contains(text::AsciiUpper(id)), "every usable device is listed");
  }
  return 0;
}
