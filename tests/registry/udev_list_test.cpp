// This machine's device list as the linux backend reads it from udev: whatever is plugged in,
// every listed entry leads to a port of a plain name.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "platform/text.h"

TEST(UdevDeviceList, EveryListedEntryHasAPort) {
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum", false));
  std::int32_t count = reg.ReadInteger(L"Count");
  ASSERT_GE(count, 0);
  std::vector<std::wstring> entries;
  for (std::int32_t i = 0; i < count; ++i) entries.push_back(reg.ReadString(std::to_wstring(i)));
  EXPECT_FALSE(reg.ValueExists(std::to_wstring(count)));
  EXPECT_EQ(reg.ValueCount(), static_cast<std::uint32_t>(count) + 1) << "Count and the entries";
  reg.CloseKey();
  for (const std::wstring& entry : entries) {
    SCOPED_TRACE(text::ToUtf8(entry));
    ASSERT_EQ(entry.rfind(L"USB\\VID_", 0), 0u);
    ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet\\Enum\\" + entry + L"\\Device Parameters", false));
    std::wstring port = reg.ReadString(L"PortName");
    EXPECT_FALSE(port.empty());
    EXPECT_EQ(port.find(L'/'), std::wstring::npos);
    reg.CloseKey();
  }
}
