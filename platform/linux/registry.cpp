// The device list from libudev: the tty devices whose USB interface the cdc_acm driver serves,
// the counterpart of the devices the Windows serial driver lists. Nothing here builds a path from
// a device's strings; the devices come from udev's own enumeration.
#include <libudev.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/usb_serial_list.h"
#include "platform/key_table/key_table.h"

namespace registry {

namespace {

struct UdevUnref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;

std::string_view Text(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// idVendor and idProduct read as four hex digits.
std::optional<std::uint16_t> UsbId(const char* text) {
  std::string_view digits = Text(text);
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || digits.size() > 4 || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// Parents belong to the child they were asked of; they are not released on their own.
std::optional<usb_serial::Device> Describe(udev_device* tty) {
  udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
  if (!interface || Text(udev_device_get_driver(interface)) != "cdc_acm") return std::nullopt;
  udev_device* usb_device = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (!usb_device) return std::nullopt;
  std::optional<std::uint16_t> vendor = UsbId(udev_device_get_sysattr_value(usb_device, "idVendor"));
  std::optional<std::uint16_t> product = UsbId(udev_device_get_sysattr_value(usb_device, "idProduct"));
  std::string_view node = Text(udev_device_get_devnode(tty));
  if (!vendor || !product || node.empty()) return std::nullopt;

  usb_serial::Device device{.VendorId = *vendor, .ProductId = *product, .Serial = std::nullopt,
                            .NodeName = std::string(node.substr(node.rfind('/') + 1))};
  if (const char* serial = udev_device_get_sysattr_value(usb_device, "serial")) device.Serial = serial;
  return device;
}

std::vector<usb_serial::Device> Enumerate() {
  std::vector<usb_serial::Device> devices;
  Udev context(udev_new());
  if (!context) return devices;
  UdevEnumerate enumeration(udev_enumerate_new(context.get()));
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0)
    return devices;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    UdevDevice tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!tty) continue;
    if (std::optional<usb_serial::Device> device = Describe(tty.get())) devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace

KeyTable LoadTable() { return usb_serial::Present(Enumerate()); }

}  // namespace registry
