#include "platform/linux/usb_serial_list.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace usb_serial {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit runs compare by their value, so ttyACM2 comes before ttyACM10.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t a_start = i;
      std::size_t b_start = j;
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      std::string_view a_run = a.substr(a_start, i - a_start);
      std::string_view b_run = b.substr(b_start, j - b_start);
      a_run.remove_prefix(std::min(a_run.find_first_not_of('0'), a_run.size()));
      b_run.remove_prefix(std::min(b_run.find_first_not_of('0'), b_run.size()));
      if (a_run.size() != b_run.size()) return a_run.size() < b_run.size();
      if (a_run != b_run) return a_run < b_run;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return i == a.size() && j < b.size();
}

bool ListedBefore(const Device* a, const Device* b) {
  if (NaturalLess(a->NodeName, b->NodeName)) return true;
  if (NaturalLess(b->NodeName, a->NodeName)) return false;
  return std::tie(a->NodeName, a->VendorId, a->ProductId, a->Serial) <
         std::tie(b->NodeName, b->VendorId, b->ProductId, b->Serial);
}

// Printable ASCII without the key separator: anything else could split a key in two, or read
// differently in the device's own reply, where each byte is one character.
bool UsableSerial(std::string_view serial) {
  return !serial.empty() &&
         std::ranges::all_of(serial, [](char c) { return c > ' ' && c < 0x7F && c != '\\'; });
}

bool UsableNodeName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

std::wstring Hex4(std::uint16_t value) {
  constexpr std::wstring_view digits = L"0123456789ABCDEF";
  std::wstring text(4, L'0');
  for (auto it = text.rbegin(); it != text.rend(); ++it, value >>= 4) *it = digits[value & 0xF];
  return text;
}

// idVendor and idProduct read as four hex digits.
std::optional<std::uint16_t> UsbId(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || digits.size() > 4 || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<Device> Describe(const UdevTty& tty) {
  if (tty.InterfaceDriver != "cdc_acm") return std::nullopt;
  std::optional<std::uint16_t> vendor = UsbId(tty.IdVendor);
  std::optional<std::uint16_t> product = UsbId(tty.IdProduct);
  std::string_view node = tty.DevNode;
  if (!vendor || !product || node.empty()) return std::nullopt;
  return Device{.VendorId = *vendor, .ProductId = *product, .Serial = tty.Serial,
                .NodeName = std::string(node.substr(node.rfind('/') + 1))};
}

registry::KeyTable Present(std::span<const Device> devices) {
  std::vector<const Device*> order;
  for (const Device& device : devices)
    if (device.Serial && UsableSerial(*device.Serial) && UsableNodeName(device.NodeName)) order.push_back(&device);
  std::ranges::sort(order, ListedBefore);

  std::vector<registry::Listing> listings;
  std::set<std::wstring> taken;
  for (const Device* device : order) {
    std::wstring instance = L"USB\\VID_" + Hex4(device->VendorId) + L"&PID_" + Hex4(device->ProductId) + L"\\" +
                            text::WidenAscii(*device->Serial);
    // Two devices with one identifier would share one port entry; the first keeps it. The
    // registry compares identifiers without regard to ASCII case, and so does the table.
    if (!taken.insert(text::AsciiUpper(instance)).second) continue;
    listings.push_back({instance, text::WidenAscii(device->NodeName)});
  }
  return registry::SerialDriverList(listings);
}

}  // namespace usb_serial
