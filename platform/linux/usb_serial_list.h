#pragma once
// The USB serial ports of this machine presented as the list the Windows serial driver keeps:
// "Count" and "0" … "n-1" under its enumeration key, each "USB\VID_xxxx&PID_xxxx\" + serial, and
// per device the port's name under "Device Parameters". Kept apart from the enumeration so that
// it is tested without devices.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/key_table/key_table.h"

namespace usb_serial {

struct Device {
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::optional<std::string> Serial;  // the device's serial string, if it has one
  std::string NodeName;               // the device node's name below /dev, such as ttyACM0
  std::string Driver = "cdc_acm";     // the driver of its USB interface; empty when none
};

// What udev tells of one tty device, as libudev hands the texts over; absent where udev has no
// such parent or attribute.
struct UdevTty {
  std::optional<std::string> InterfaceDriver;  // the driver of the tty's USB interface
  std::optional<std::string> IdVendor;         // attributes of the tty's USB device
  std::optional<std::string> IdProduct;
  std::optional<std::string> Serial;
  std::string DevNode;  // such as /dev/ttyACM0
};

// The USB device a tty stands for, whichever driver serves it; none when it has no USB device or
// an id is not four hex digits.
std::optional<Device> Describe(const UdevTty& tty);

// The list in a stable order (node names in natural order: ttyACM2 before ttyACM10), of the devices
// that cdc_acm serves. A device without a serial, or with one that a key cannot carry unchanged,
// gets no entry: nothing could match it, and it must not shadow another device's key; of two with
// one key, the first in that order keeps it. The table names every device left out, and why, in
// the same order.
registry::KeyTable Present(std::span<const Device> devices);

}  // namespace usb_serial
