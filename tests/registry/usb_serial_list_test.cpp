// The USB serial devices presented under the serial driver's keys.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/usb_serial_list.h"
#include "platform/memory/memory_store.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace registry {
// Checks how usb_serial::Present turns a list of devices into a key table: a Count, numbered
// entries in port order, a PortName under each entry's own key, and a separate record of the
// devices left out and why. Each PresentCase gives the devices and the outcome expected, and one
// parameterized test walks the table for all of them. A last test puts such a table into the
// shared store and reads it back through registry::Registry. This printer sits in the namespace of
// LeftOut because the test framework finds it by argument type.
void PrintTo(const LeftOut& device, std::ostream* out) {
  *out << text::ToUtf8(device.Ids + device.Serial + L" on " + device.PortName) << " reason "
       << static_cast<int>(device.Why) << " " << text::ToUtf8(device.Detail);
}
}  // namespace registry

namespace {

using Reason = registry::LeftOut::Reason;

using usb_serial::Device;

constexpr std::wstring_view EnumKey = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";
// A std::wstring, not a view, because keys are built from it with +. It and PrylIds must stay
// above PresentCases, whose initializer uses both: within a file, such objects are initialized in
// order of definition.
const std::wstring DeviceKeyRoot = L"SYSTEM\\CurrentControlSet\\Enum\\";

struct Listed {
  std::wstring Instance;
  std::wstring PortName;
};

// The last two members have defaults, so a case in which no device is left out can stop after
// Expected.
struct PresentCase {
  std::string Name;
  std::vector<Device> Devices;
  std::vector<Listed> Expected;              // the entries "0", "1", … in this order
  std::vector<std::wstring> AbsentKeys = {};  // keys no device may have made
  std::vector<registry::LeftOut> LeftOut = {};  // the devices without an entry, in port order
};

void PrintTo(const PresentCase& c, std::ostream* out) { *out << c.Name; }

const std::wstring PrylIds = L"USB\\VID_7A3E&PID_4C19\\";

// Fits devices with the default ids only, since it fills in PrylIds. The detail depends on the
// reason: for SameSerial the port that kept the entry, for OtherDriver the driver's name,
// otherwise empty.
registry::LeftOut Without(std::wstring port, Reason why, std::wstring serial = {}, std::wstring detail = {}) {
  return {PrylIds, std::move(serial), std::move(port), why, std::move(detail)};
}

// Acm leaves Driver at its default, which counts as the accepted driver. Passing "" here is
// different: that device is left out as OtherDriver.
Device ServedBy(std::string driver, Device device) {
  device.Driver = std::move(driver);
  return device;
}

Device Acm(std::string node, std::optional<std::string> serial, std::uint16_t vendor = 0x7A3E,
           std::uint16_t product = 0x4C19) {
  return {.VendorId = vendor, .ProductId = product, .Serial = std::move(serial), .NodeName = std::move(node)};
}

PresentCase ManyDevices() {
  PresentCase many{"ManyDevicesInNaturalOrder", {}, {}};
  // Added from 39 down to 0, so the expected order has to come from sorting. Sorting as plain text
  // would fail as well, since it puts ttyACM10 before ttyACM2.
  for (int i = 39; i >= 0; --i) many.Devices.push_back(Acm("ttyACM" + std::to_string(i), "S" + std::to_string(i)));
  for (int i = 0; i < 40; ++i)
    many.Expected.push_back({L"USB\\VID_7A3E&PID_4C19\\S" + std::to_wstring(i), L"ttyACM" + std::to_wstring(i)});
  return many;
}

// Where devices clash, port order decides, not input order: of ttyACM3, ttyACM10 and ttyACM2 with
// one serial, ttyACM2 gets the entry and the others name it. Case is ignored in that comparison,
// but the ids belong to it, so serial "abc" under vendor 0x1234 is no clash. A device left out for
// its driver claims nothing: ttyACM0 without a driver leaves the serial to ttyACM1. In the
// left-out record a backslash shows as \x5C and a NUL as \x00, while a space, though unusable in a
// serial, shows as it is.
const PresentCase PresentCases[] = {
    {"NoDevices", {}, {}},
    {"HexInUpperCaseWithFourDigits",
     {Acm("ttyACM0", "PRYL000000001", 0x7a3e, 0x4c19), Acm("ttyACM1", "x1", 0x0001, 0x00ab)},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL000000001", L"ttyACM0"}, {L"USB\\VID_0001&PID_00AB\\x1", L"ttyACM1"}}},
    {"MissingOrEmptySerialGetsNoEntry",
     {Acm("ttyACM0", std::nullopt), Acm("ttyACM1", ""), Acm("ttyACM2", "PRYL000000002")},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL000000002", L"ttyACM2"}},
     {},
     {Without(L"ttyACM0", Reason::NoSerial), Without(L"ttyACM1", Reason::NoSerial)}},
    {"OddCharactersInASerialGetNoEntry",
     {Acm("ttyACM0", "PRYL00000\\0001"), Acm("ttyACM1", "PRYL\xC3\xA9"), Acm("ttyACM2", "PRYL 3"),
      Acm("ttyACM3", std::string("PRYL\0\x01", 6)), Acm("ttyACM4", "PRYL00000")},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL00000", L"ttyACM4"}},
     {DeviceKeyRoot + L"USB\\VID_7A3E&PID_4C19\\PRYL00000\\0001",
      DeviceKeyRoot + L"USB\\VID_7A3E&PID_4C19\\PRYL 3"},
     // Shown with the bytes a message cannot hold as they are written out.
     {Without(L"ttyACM0", Reason::UnusableSerial, L"PRYL00000\\x5C0001"),
      Without(L"ttyACM1", Reason::UnusableSerial, L"PRYL\\xC3\\xA9"), Without(L"ttyACM2", Reason::UnusableSerial, L"PRYL 3"),
      Without(L"ttyACM3", Reason::UnusableSerial, L"PRYL\\x00\\x01")}},
    {"SerialWithSlashesStaysText",
     {Acm("ttyACM0", "../../dev/sda")},
     {{L"USB\\VID_7A3E&PID_4C19\\../../dev/sda", L"ttyACM0"}}},
    {"SameIdentifierIgnoringCaseKeepsTheFirstPort",
     {Acm("ttyACM1", "ABC"), Acm("ttyACM0", "abc"), Acm("ttyACM2", "abc", 0x1234)},
     {{L"USB\\VID_7A3E&PID_4C19\\abc", L"ttyACM0"}, {L"USB\\VID_1234&PID_4C19\\abc", L"ttyACM2"}},
     {},
     {Without(L"ttyACM1", Reason::SameSerial, L"ABC", L"ttyACM0")}},
    {"OneSerialThriceKeepsTheFirstPortAndNamesItForTheOthers",
     {Acm("ttyACM3", "PRYL000000001"), Acm("ttyACM10", "PRYL000000001"), Acm("ttyACM2", "PRYL000000001")},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL000000001", L"ttyACM2"}},
     {},
     {Without(L"ttyACM3", Reason::SameSerial, L"PRYL000000001", L"ttyACM2"),
      Without(L"ttyACM10", Reason::SameSerial, L"PRYL000000001", L"ttyACM2")}},
    {"AnotherDriverGetsNoEntryAndKeepsNoneFromCdcAcm",
     {ServedBy("ftdi_sio", Acm("ttyUSB0", "PRYL000000001")), ServedBy("", Acm("ttyACM0", "PRYL000000001")),
      Acm("ttyACM1", "PRYL000000001")},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL000000001", L"ttyACM1"}},
     {},
     {Without(L"ttyACM0", Reason::OtherDriver, L"PRYL000000001", L""),
      Without(L"ttyUSB0", Reason::OtherDriver, L"PRYL000000001", L"ftdi_sio")}},
    {"NodeNamesInNaturalOrder",
     {Acm("ttyACM10", "A"), Acm("ttyUSB0", "B"), Acm("ttyACM2", "C"), Acm("ttyACM1", "D")},
     {{L"USB\\VID_7A3E&PID_4C19\\D", L"ttyACM1"},
      {L"USB\\VID_7A3E&PID_4C19\\C", L"ttyACM2"},
      {L"USB\\VID_7A3E&PID_4C19\\A", L"ttyACM10"},
      {L"USB\\VID_7A3E&PID_4C19\\B", L"ttyUSB0"}}},
    {"NodeNamesThatAreNoPlainNameGetNoEntry",
     {Acm("", "A"), Acm("pts/3", "B"), Acm("..", "C"), Acm("ttyACM0", "D"), Acm("tty\x1b[2J", "E")},
     {{L"USB\\VID_7A3E&PID_4C19\\D", L"ttyACM0"}},
     {},
     {Without(L"", Reason::UnusablePortName, L"A"), Without(L"..", Reason::UnusablePortName, L"C"),
      Without(L"pts/3", Reason::UnusablePortName, L"B"), Without(L"tty\\x1B[2J", Reason::UnusablePortName, L"E")}},
    ManyDevices(),
};

class Presentation : public ::testing::TestWithParam<PresentCase> {};

TEST_P(Presentation, ListsEachUsableDeviceOnceWithItsPort) {
  const PresentCase& c = GetParam();
  registry::KeyTable table = usb_serial::Present(c.Devices);
  const registry::Value* count = table.Find(EnumKey, L"Count");
  ASSERT_NE(count, nullptr);
  // Fatal, so that a wrong count is reported by itself and not followed by a mismatch for each
  // shifted entry.
  ASSERT_EQ(std::get<std::int32_t>(*count), static_cast<std::int32_t>(c.Expected.size()));
  for (std::size_t i = 0; i < c.Expected.size(); ++i) {
    SCOPED_TRACE(i);
    const registry::Value* entry = table.Find(EnumKey, std::to_wstring(i));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::get<std::wstring>(*entry), c.Expected[i].Instance);
    // The key is built from the entry's own text, the same step a reader takes to get from an
    // entry to its port.
    const registry::Value* port = table.Find(DeviceKeyRoot + c.Expected[i].Instance + L"\\Device Parameters", L"PortName");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(std::get<std::wstring>(*port), c.Expected[i].PortName);
  }
  // One past the last entry; with no devices this checks that "0" is absent.
  EXPECT_EQ(table.Find(EnumKey, std::to_wstring(c.Expected.size())), nullptr);
  // A backslash in a serial would split it into two key levels: "PRYL00000\0001" would appear as a
  // subkey of the genuine device PRYL00000, which the same case lists.
  for (const std::wstring& key : c.AbsentKeys) EXPECT_FALSE(table.HasKey(key));
  EXPECT_EQ(table.LeftOutDevices(), c.LeftOut);
}

INSTANTIATE_TEST_SUITE_P(DeviceLists, Presentation, ::testing::ValuesIn(PresentCases),
                         [](const auto& info) { return info.param.Name; });

// The reader sees the presented list the way discovery reads it.
TEST(PresentationThroughTheReader, AnEntryLeadsToItsPort) {
  // Given in reverse port order: ttyACM1 sorts first and takes "0", so the device on ttyACM3 is
  // found under "1".
  const Device devices[] = {Acm("ttyACM3", "PRYL000000007"), Acm("ttyACM1", "0001", 0x2341, 0x0043)};
  // Must come before the Registry is constructed, as a reader keeps the table it found at its
  // creation.
  memory_store::Table() = usb_serial::Present(devices);
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum\\", false));
  EXPECT_EQ(reg.ReadInteger(L"Count"), 2);
  EXPECT_EQ(reg.ReadString(L"1"), L"USB\\VID_7A3E&PID_4C19\\PRYL000000007");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3E&PID_4C19\\PRYL000000007\\Device Parameters", false));
  EXPECT_EQ(reg.ReadString(L"PortName"), L"ttyACM3");
  // There is no fixture here, so the test empties the shared store itself.
  memory_store::Table().Clear();
}

}  // namespace
