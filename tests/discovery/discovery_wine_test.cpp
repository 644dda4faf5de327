// Discovery in the Windows build, under Wine: the device list in the real registry and a
// simulated PRYL on a COM port, both set up by wine-discovery.sh, which runs one case at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/registry.h"

namespace {

std::wstring Environment(const wchar_t* name) {
  std::wstring value(512, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

class WineDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = Environment(L"PRYL_COM_PORT");
    ASSERT_FALSE(port_.empty()) << "run through wine-discovery.sh, which links the simulator to a COM port";
    DevicePath.clear();
    myPrylDevice = nullptr;
  }

  // The requests the simulator logged, one line of decimal bytes each.
  static std::vector<std::string> Requests() {
    std::ifstream log(Environment(L"PRYL_SIM_LOG").c_str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
  }

  std::wstring port_;
};

TEST_F(WineDiscovery, FindsThePrylListedAfterAnotherDevice) {
  std::unique_ptr<TVtPRYL> device = VtDiscoverDevice(AnySerialNumber);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(myPrylDevice, device.get());
  EXPECT_EQ(device->SerialNumber(), L"PRYL000000001");
  EXPECT_EQ(device->ModelNumber(), L"PRX-6120");
  EXPECT_EQ(device->BootloaderVersion(), L"V1.0");
  EXPECT_EQ(device->ApplicationSoftwareVersion(), L"V2.1");
  EXPECT_EQ(device->HardwareVersion(), L"V0.3");
  EXPECT_EQ(device->COMPort(), port_);
  EXPECT_EQ(DevicePath, L"\\\\.\\" + port_);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1 0 0", "2 0 0", "11 0 0", "3 0 0", "4 0 0", "5 0 0"}));
  EXPECT_TRUE(device->ClosePort());
}

TEST_F(WineDiscovery, WrongIdentityEndsAfterTheFirstRequest) {
  EXPECT_EQ(VtDiscoverDevice(AnySerialNumber), nullptr);
  EXPECT_EQ(myPrylDevice, nullptr);
  EXPECT_EQ(DevicePath, L"\\\\.\\" + port_);
  EXPECT_EQ(Requests(), std::vector<std::string>{"1 0 0"});
}

TEST_F(WineDiscovery, CountZeroOpensNoPort) {
  EXPECT_EQ(VtDiscoverDevice(AnySerialNumber), nullptr);
  EXPECT_EQ(DevicePath, L"");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(WineDiscovery, CountAsTextIsAStoreError) {
  try {
    VtDiscoverDevice(AnySerialNumber);
    ADD_FAILURE() << "no error";
  } catch (const registry::StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("\"Count\""), std::string::npos) << error.what();
  }
  EXPECT_EQ(DevicePath, L"");
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
