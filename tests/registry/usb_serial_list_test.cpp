// The USB serial devices presented under the serial driver's keys.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/usb_serial_list.h"
#include "platform/memory/memory_store.h"
#include "platform/registry.h"

namespace {

using usb_serial::Device;

constexpr std::wstring_view EnumKey = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";
const std::wstring DeviceKeyRoot = L"SYSTEM\\CurrentControlSet\\Enum\\";

struct Listed {
  std::wstring Instance;
  std::wstring PortName;
};

struct PresentCase {
  std::string Name;
  std::vector<Device> Devices;
  std::vector<Listed> Expected;              // the entries "0", "1", … in this order
  std::vector<std::wstring> AbsentKeys = {};  // keys no device may have made
};

Device Acm(std::string node, std::optional<std::string> serial, std::uint16_t vendor = 0x7A3E,
           std::uint16_t product = 0x4C19) {
  return {.VendorId = vendor, .ProductId = product, .Serial = std::move(serial), .NodeName = std::move(node)};
}

PresentCase ManyDevices() {
  PresentCase many{"ManyDevicesInNaturalOrder", {}, {}};
  for (int i = 39; i >= 0; --i) many.Devices.push_back(Acm("ttyACM" + std::to_string(i), "S" + std::to_string(i)));
  for (int i = 0; i < 40; ++i)
    many.Expected.push_back({L"USB\\VID_7A3E&PID_4C19\\S" + std::to_wstring(i), L"ttyACM" + std::to_wstring(i)});
  return many;
}

const PresentCase PresentCases[] = {
    {"NoDevices", {}, {}},
    {"HexInUpperCaseWithFourDigits",
     {Acm("ttyACM0", "PRYL000000001", 0x7a3e, 0x4c19), Acm("ttyACM1", "x1", 0x0001, 0x00ab)},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL000000001", L"ttyACM0"}, {L"USB\\VID_0001&PID_00AB\\x1", L"ttyACM1"}}},
    {"MissingOrEmptySerialGetsNoEntry",
     {Acm("ttyACM0", std::nullopt), Acm("ttyACM1", ""), Acm("ttyACM2", "PRYL000000002")},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL000000002", L"ttyACM2"}}},
    {"OddCharactersInASerialGetNoEntry",
     {Acm("ttyACM0", "PRYL00000\\0001"), Acm("ttyACM1", "PRYL\xC3\xA9"), Acm("ttyACM2", "PRYL 3"),
      Acm("ttyACM3", std::string("PRYL\0\x01", 6)), Acm("ttyACM4", "PRYL00000")},
     {{L"USB\\VID_7A3E&PID_4C19\\PRYL00000", L"ttyACM4"}},
     {DeviceKeyRoot + L"USB\\VID_7A3E&PID_4C19\\PRYL00000\\0001",
      DeviceKeyRoot + L"USB\\VID_7A3E&PID_4C19\\PRYL 3"}},
    {"SerialWithSlashesStaysText",
     {Acm("ttyACM0", "../../dev/sda")},
     {{L"USB\\VID_7A3E&PID_4C19\\../../dev/sda", L"ttyACM0"}}},
    {"SameIdentifierIgnoringCaseKeepsTheFirstPort",
     {Acm("ttyACM1", "ABC"), Acm("ttyACM0", "abc"), Acm("ttyACM2", "abc", 0x1234)},
     {{L"USB\\VID_7A3E&PID_4C19\\abc", L"ttyACM0"}, {L"USB\\VID_1234&PID_4C19\\abc", L"ttyACM2"}}},
    {"NodeNamesInNaturalOrder",
     {Acm("ttyACM10", "A"), Acm("ttyUSB0", "B"), Acm("ttyACM2", "C"), Acm("ttyACM1", "D")},
     {{L"USB\\VID_7A3E&PID_4C19\\D", L"ttyACM1"},
      {L"USB\\VID_7A3E&PID_4C19\\C", L"ttyACM2"},
      {L"USB\\VID_7A3E&PID_4C19\\A", L"ttyACM10"},
      {L"USB\\VID_7A3E&PID_4C19\\B", L"ttyUSB0"}}},
    {"NodeNamesThatAreNoPlainNameGetNoEntry",
     {Acm("", "A"), Acm("pts/3", "B"), Acm("..", "C"), Acm("ttyACM0", "D")},
     {{L"USB\\VID_7A3E&PID_4C19\\D", L"ttyACM0"}}},
    ManyDevices(),
};

class Presentation : public ::testing::TestWithParam<PresentCase> {};

TEST_P(Presentation, ListsEachUsableDeviceOnceWithItsPort) {
  const PresentCase& c = GetParam();
  registry::KeyTable table = usb_serial::Present(c.Devices);
  const registry::Value* count = table.Find(EnumKey, L"Count");
  ASSERT_NE(count, nullptr);
  ASSERT_EQ(std::get<std::int32_t>(*count), static_cast<std::int32_t>(c.Expected.size()));
  for (std::size_t i = 0; i < c.Expected.size(); ++i) {
    SCOPED_TRACE(i);
    const registry::Value* entry = table.Find(EnumKey, std::to_wstring(i));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::get<std::wstring>(*entry), c.Expected[i].Instance);
    const registry::Value* port = table.Find(DeviceKeyRoot + c.Expected[i].Instance + L"\\Device Parameters", L"PortName");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(std::get<std::wstring>(*port), c.Expected[i].PortName);
  }
  EXPECT_EQ(table.Find(EnumKey, std::to_wstring(c.Expected.size())), nullptr);
  for (const std::wstring& key : c.AbsentKeys) EXPECT_FALSE(table.HasKey(key));
}

INSTANTIATE_TEST_SUITE_P(DeviceLists, Presentation, ::testing::ValuesIn(PresentCases),
                         [](const auto& info) { return info.param.Name; });

// The reader sees the presented list the way discovery reads it.
TEST(PresentationThroughTheReader, AnEntryLeadsToItsPort) {
  const Device devices[] = {Acm("ttyACM3", "PRYL000000007"), Acm("ttyACM1", "0001", 0x2341, 0x0043)};
  memory_store::Table() = usb_serial::Present(devices);
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum\\", false));
  EXPECT_EQ(reg.ReadInteger(L"Count"), 2);
  EXPECT_EQ(reg.ReadString(L"1"), L"USB\\VID_7A3E&PID_4C19\\PRYL000000007");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3E&PID_4C19\\PRYL000000007\\Device Parameters", false));
  EXPECT_EQ(reg.ReadString(L"PortName"), L"ttyACM3");
  memory_store::Table().Clear();
}

}  // namespace
