// The device list from udev: what each set of udev's answers for a tty makes of it, through the
// same code the backend reads the machine's devices with; then this machine's own list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/usb_serial_list.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using usb_serial::Device;
using usb_serial::UdevTty;

// Feeds hand-made udev answers to usb_serial::Describe and compares the resulting Device field by
// field, or expects none. The rows start from Acm(), a complete device, and vary it as their names
// say, so a failure points at the input that caused it. The last test uses no rows: it opens the
// real reader and goes from Count to the numbered entries, then from each entry to its PortName.
// It depends on the hardware present and skips its second half when nothing is listed.
struct TtyCase {
  const char* name;
  UdevTty tty;
  std::optional<Device> expected;
};

void PrintTo(const TtyCase& row, std::ostream* out) { *out << row.name; }

UdevTty Acm(std::optional<std::string> vendor = "7a3e", std::optional<std::string> product = "4c19",
            std::optional<std::string> serial = "PRYL000000001") {
  return {.InterfaceDriver = "cdc_acm", .IdVendor = std::move(vendor), .IdProduct = std::move(product),
          .Serial = std::move(serial), .DevNode = "/dev/ttyACM0"};
}

UdevTty WithDriver(std::optional<std::string> driver) {
  UdevTty tty = Acm();
  tty.InterfaceDriver = std::move(driver);
  return tty;
}

UdevTty WithNode(std::string node) {
  UdevTty tty = Acm();
  tty.DevNode = std::move(node);
  return tty;
}

// The defaults are what Acm() must turn into: "7a3e" read as hex gives 0x7A3E (31294), and
// "/dev/ttyACM0" loses its folder.
Device Pryl(std::optional<std::string> serial = "PRYL000000001", std::string node = "ttyACM0",
            std::string driver = "cdc_acm") {
  return {.VendorId = 0x7A3E, .ProductId = 0x4C19, .Serial = std::move(serial), .NodeName = std::move(node),
          .Driver = std::move(driver)};
}

// An id must be four hex digits once a trailing newline is gone. "-4c1" has the right length, so a
// check of length alone would let it through. A missing serial or driver still yields a device,
// with Serial unset or Driver empty; a missing id or node yields none. The names become test
// names, so they must be unique and hold no spaces or punctuation.
const TtyCase TtyCases[] = {
    {"APryl", Acm(), Pryl()},
    {"IdsAsSysfsGivesThemWithANewline", Acm("7a3e\n", "4C19\n"), Pryl()},
    {"NoSerialAttribute", Acm("7a3e", "4c19", std::nullopt), Pryl(std::nullopt)},
    {"NodeInASubfolder", WithNode("/dev/usb/ttyACM3"), Pryl("PRYL000000001", "ttyACM3")},
    // Described still, so that the list can say why it leaves them out.
    {"AnotherDriversInterface", WithDriver("ftdi_sio"), Pryl("PRYL000000001", "ttyACM0", "ftdi_sio")},
    {"NoUsbInterfaceOrNoDriver", WithDriver(std::nullopt), Pryl("PRYL000000001", "ttyACM0", "")},
    {"NoUsbDevice", Acm(std::nullopt, std::nullopt, std::nullopt), std::nullopt},
    {"VendorNotHex", Acm("7a3g"), std::nullopt},
    {"VendorOfFiveDigits", Acm("17a3e"), std::nullopt},
    {"ProductEmpty", Acm("7a3e", ""), std::nullopt},
    {"ProductSigned", Acm("7a3e", "-4c1"), std::nullopt},
    {"NoDeviceNode", WithNode(""), std::nullopt},
};

class UdevTtys : public ::testing::TestWithParam<TtyCase> {};

TEST_P(UdevTtys, DescribeTheDeviceOrNone) {
  std::optional<Device> device = usb_serial::Describe(GetParam().tty);
  ASSERT_EQ(device.has_value(), GetParam().expected.has_value());
  // The ASSERT has shown that both sides agree, so past this return the expected device is there
  // to dereference.
  if (!device) return;
  EXPECT_EQ(device->VendorId, GetParam().expected->VendorId);
  EXPECT_EQ(device->ProductId, GetParam().expected->ProductId);
  EXPECT_EQ(device->Serial, GetParam().expected->Serial);
  EXPECT_EQ(device->NodeName, GetParam().expected->NodeName);
  EXPECT_EQ(device->Driver, GetParam().expected->Driver);
}

INSTANTIATE_TEST_SUITE_P(Ttys, UdevTtys, ::testing::ValuesIn(TtyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every listed entry leads to a port of a plain name, whatever is plugged in.
TEST(UdevDeviceList, EveryListedEntryOfThisMachineHasAPort) {
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum", false));
  std::int32_t count = reg.ReadInteger(L"Count");
  ASSERT_GE(count, 0);
  std::vector<std::wstring> entries;
  for (std::int32_t i = 0; i < count; ++i) entries.push_back(reg.ReadString(std::to_wstring(i)));
  // With a count of 2 the entries are "0" and "1", so "2" must be absent and the key must hold
  // three values.
  EXPECT_FALSE(reg.ValueExists(std::to_wstring(count)));
  EXPECT_EQ(reg.ValueCount(), static_cast<std::uint32_t>(count) + 1) << "Count and the entries";
  // The paths below have no leading backslash. They start at the root only while no key is open,
  // which is also why the loop closes its key on each pass.
  reg.CloseKey();
  if (entries.empty()) GTEST_SKIP() << "no USB serial device on this machine: no entry was looked at";
  for (const std::wstring& entry : entries) {
    SCOPED_TRACE(text::ToUtf8(entry));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and an empty entry fails it.
    ASSERT_EQ(entry.rfind(L"USB\\VID_", 0), 0u);
    ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Enum\\" + entry + L"\\Device Parameters", false));
    std::wstring port = reg.ReadString(L"PortName");
    EXPECT_FALSE(port.empty());
    EXPECT_EQ(port.find(L'/'), std::wstring::npos);
    reg.CloseKey();
  }
}

}  // namespace
