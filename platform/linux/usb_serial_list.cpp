/*
 * Turns what udev tells of tty devices into the key table that the registry reader serves.
 * Describe works on one tty and drops it when its ids or node are missing or malformed; Present
 * takes the surviving devices, sorts them, and either lists each one or records why it was left
 * out. The order matters beyond display, because the earlier of two devices with the same
 * identifier wins the entry. Nothing is kept between calls.
 */
#include "platform/linux/usb_serial_list.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace usb_serial {

namespace {

constexpr std::wstring_view HexDigits = L"0123456789ABCDEF";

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
      // Without leading zeros the longer run is the larger number, so no conversion is needed and
      // no run can overflow. For a run of zeros only, find_first_not_of gives npos and the min
      // empties the run, so "0" equals "00".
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
  // Reached when one name is used up: the shorter one comes first. ttyACM2 and ttyACM02 are less
  // in neither direction.
  return i == a.size() && j < b.size();
}

bool ListedBefore(const Device* a, const Device* b) {
  if (NaturalLess(a->NodeName, b->NodeName)) return true;
  if (NaturalLess(b->NodeName, a->NodeName)) return false;
  // Breaks ties such as ttyACM2 and ttyACM02 by the remaining fields, so the result does not
  // depend on the order udev enumerated the devices in.
  return std::tie(a->NodeName, a->VendorId, a->ProductId, a->Serial, a->Driver) <
         std::tie(b->NodeName, b->VendorId, b->ProductId, b->Serial, b->Driver);
}

// Printable ASCII without the key separator: anything else could split a key in two, or read
// differently in the device's own reply, where each byte is one character.
bool UsableSerial(std::string_view serial) {
  // Bytes from 0x80 up fail whether char is signed (negative, so below the space) or unsigned
  // (above 0x7F).
  return !serial.empty() &&
         std::ranges::all_of(serial, [](char c) { return c > ' ' && c < 0x7F && c != '\\'; });
}

bool UsableNodeName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

std::wstring Shown(std::string_view bytes) { return text::WidenAscii(text::Shown(bytes)); }

std::wstring Hex4(std::uint16_t value) {
  std::wstring text(4, L'0');
  // Fills from the right, one hex digit per four bits: 0x4C19 writes 9, 1, C, 4. Small values keep
  // their leading zeros.
  for (auto it = text.rbegin(); it != text.rend(); ++it, value >>= 4) *it = HexDigits[value & 0xF];
  return text;
}

// idVendor and idProduct read as four hex digits.
std::optional<std::uint16_t> UsbId(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // from_chars stops at the first character that is no hex digit, so "12G4" would read as 0x12
  // without the check of end. One to four digits pass.
  if (digits.empty() || digits.size() > 4 || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<Device> Describe(const UdevTty& tty) {
  std::optional<std::uint16_t> vendor = UsbId(tty.IdVendor);
  std::optional<std::uint16_t> product = UsbId(tty.IdProduct);
  std::string_view node = tty.DevNode;
  if (!vendor || !product || node.empty()) return std::nullopt;
  return Device{.VendorId = *vendor, .ProductId = *product, .Serial = tty.Serial,
                .NodeName = std::string(node.substr(node.rfind('/') + 1)), .Driver = tty.InterfaceDriver.value_or("")};
}

registry::KeyTable Present(std::span<const Device> devices) {
  using Reason = registry::LeftOut::Reason;
  std::vector<const Device*> order;
  for (const Device& device : devices) order.push_back(&device);
  std::ranges::sort(order, ListedBefore);

  std::vector<registry::Listing> listings;
  std::vector<registry::LeftOut> left_out;
  std::map<std::wstring, std::wstring> taken;  // identifiers in upper case, and the port that has each
  for (const Device* device : order) {
    std::wstring ids = L"USB\\VID_" + Hex4(device->VendorId) + L"&PID_" + Hex4(device->ProductId) + L"\\";
    auto leave_out = [&](Reason why, std::wstring detail = {}) {
      left_out.push_back({ids, Shown(device->Serial.value_or("")), Shown(device->NodeName), why, std::move(detail)});
    };
    // The first failing test gives the reason. A device refused here never reaches taken, so it
    // cannot claim an identifier from a usable one.
    if (device->Driver != "cdc_acm") {
      leave_out(Reason::OtherDriver, Shown(device->Driver));
    } else if (!device->Serial || device->Serial->empty()) {
      leave_out(Reason::NoSerial);
    } else if (!UsableSerial(*device->Serial)) {
      leave_out(Reason::UnusableSerial);
    } else if (!UsableNodeName(device->NodeName)) {
      leave_out(Reason::UnusablePortName);
    } else {
      std::wstring instance = ids + text::WidenAscii(*device->Serial);
      std::wstring port = text::WidenAscii(device->NodeName);
      // Two devices with one identifier would share one port entry; the first keeps it. The
      // registry compares identifiers without regard to ASCII case, and so does the table.
      auto [holder, first] = taken.emplace(text::AsciiUpper(instance), port);
      // emplace leaves an existing entry alone, so holder names the earlier port: with serials
      // "ab1" on ttyACM0 and "AB1" on ttyACM1, the second is left out with ttyACM0 as detail.
      if (first) listings.push_back({instance, port});
      else leave_out(Reason::SameSerial, holder->second);
    }
  }
  registry::KeyTable table = registry::SerialDriverList(listings);
  for (registry::LeftOut& device : left_out) table.LeaveOut(std::move(device));
  return table;
}

}  // namespace usb_serial
