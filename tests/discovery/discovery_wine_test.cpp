// Discovery in the Windows build, under Wine: the device list in the real registry and a
// simulated PRYL on a COM port, both set up by wine-discovery.sh, which runs one case at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "support/wine_environment.h"

namespace {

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

// Reasons a listed port cannot be used, as the Windows calls report them. A port held by another
// program is left out: Wine opens a COM port again whatever the share mode of the first opener.
TEST_F(WineDiscovery, APortAt9600BaudHasWrongLineSettings) {
  PortProblem problem;
  EXPECT_EQ(VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Full, &problem), nullptr);
  EXPECT_EQ(problem.Failure, serial::OpenFailure::None);
  EXPECT_TRUE(problem.WrongLineSettings);
  EXPECT_EQ(problem.PortName, port_);
  EXPECT_TRUE(Requests().empty());
  // Closed again: the next open succeeds.
  serial::OpenFailure why;
  serial::PortHandle again = serial::Open(L"\\\\.\\" + port_, why);
  EXPECT_NE(again, serial::InvalidPortHandle);
  if (again != serial::InvalidPortHandle) serial::Close(again);
}

TEST_F(WineDiscovery, AListedPortThatDoesNotExistIsNotFound) {
  PortProblem problem;
  EXPECT_EQ(VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Full, &problem), nullptr);
  EXPECT_EQ(problem.Failure, serial::OpenFailure::NotFound);
  EXPECT_EQ(problem.PortName, L"COM99");
  EXPECT_TRUE(Requests().empty());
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
