// Discovery over the memory store and simulated PRYLs on pseudo-terminals, through the real
// serial port backend: what it returns, what each device received, and that it leaves no port
// and no store reader behind.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "simulator/pryl_simulator.h"

namespace {

using Commands = std::vector<std::uint8_t>;

// Runs discovery against a device list and simulated PRYLs described by a table of rows. Each row
// gives the list's entries, the simulators behind them and what must come of it. The test starts
// the simulators, writes their port names into the memory store and calls VtDiscoverDevice. It
// then checks the returned device, the requests each simulator logged, the globals discovery sets,
// and that readers and ports are released. The last test covers a port that may not be opened, and
// needs a child process for it.
const std::wstring EnumKey(RegPathEnumUsbser);
// The part up to the last backslash is 22 characters and the serial number 13, so the serial
// number fills characters 23 to 35.
const std::wstring Pryl1 = L"USB\\VID_7A3E&PID_4C19\\PRYL000000001";
const std::wstring Pryl2 = L"USB\\VID_7A3E&PID_4C19\\PRYL000000002";
const std::wstring OtherDevice = L"USB\\VID_2341&PID_0043\\85736323";

// The complete run of requests for a device that is accepted. Rows where discovery gives up list
// only the requests before that point.
const Commands Identified{CommGetVeltharIdentifier, CommGetModelNumber, CommGetSerialNumber,
                          CommGetBLFirmwareVersion, CommGetAppFirmwareVersion, CommGetDeviceHardwareVersion};

// The device list as the serial driver would keep it; ports are simulator indices.
struct Listing {
  // Any registry value is allowed, so that a row can put binary data where a string belongs.
  std::vector<registry::Value> Entries;         // "0", "1", …, skipping the gaps
  // Also any value, so that a row can give a count of the wrong type, such as the string "1".
  std::optional<registry::Value> Count = {};    // the number of entries and gaps unless given
  bool OmitCount = false;
  std::set<std::size_t> Gaps = {};                      // numbers no entry has
  // An index is needed because a port's name is known only once its simulator runs; Fill puts the
  // name in.
  std::vector<std::pair<std::wstring, int>> Ports = {};  // serial -> simulator whose port it names
  std::vector<std::wstring> BareDeviceKeys = {};          // serials whose key lacks "Device Parameters"
};

struct Device {
  sim::Options Options = {};
  sim::Faults Faults = {};
};

// None is a null device returned normally; StoreError is an exception thrown out of discovery.
enum class Result { Found, None, StoreError };

struct Row {
  std::string Name;
  std::vector<Device> Devices;
  Listing List;
  // One list for each simulator, in the order of Devices; an empty list means the simulator must
  // not have been sent a byte.
  std::vector<Commands> Received;  // what each simulator received, each request command, 0, 0
  Result Expected = Result::None;
  // Whether discovery got as far as a port's path. It stays true when opening that path fails, as
  // for a port in use.
  bool OpensPort = true;
  std::wstring SerialNumber = std::wstring(AnySerialNumber);
  bool HoldFirstPort = false;  // another program has the first device's port open
  std::wstring FoundSerial = L"PRYL000000001";
  // Bootloader, application software and hardware, in that order, as the simulator's default bytes
  // 0x12, 0x20 and 0x10 read.
  std::array<std::wstring, 3> Versions = {L"V1.2", L"V2.0", L"V1.0"};
  serial::OpenFailure Problem = serial::OpenFailure::None;
  bool WrongLineSettings = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.Name; }

std::wstring ParamsKey(const std::wstring& serial) {
  return std::wstring(DeviceKeyPrefix) + serial + L"\\" + std::wstring(KeyNameDeviceParams);
}

// Rebuilds the whole store for one row. The table is shared by the process, so whatever an earlier
// row left must go first.
void Fill(const Listing& list, const std::vector<std::wstring>& ports) {
  registry::KeyTable& table = memory_store::Table();
  table.Clear();
  table.AddKey(EnumKey);
  // Gaps count too, since the numbers run past them: two entries and one gap use the numbers 0 to
  // 2, so Count must be 3 for the last to be reached.
  if (!list.OmitCount)
    table.Set(EnumKey, L"Count",
              list.Count.value_or(static_cast<std::int32_t>(list.Entries.size() + list.Gaps.size())));
  std::size_t number = 0;
  // With a gap at 1, the first entry becomes "0", number 1 is skipped and the second becomes "2".
  for (const registry::Value& entry : list.Entries) {
    while (list.Gaps.contains(number)) ++number;
    table.Set(EnumKey, std::to_wstring(number++), entry);
  }
  for (const auto& [serial, index] : list.Ports) table.Set(ParamsKey(serial), L"PortName", ports.at(index));
  // The device's key exists but has no subkey below it, so there is no port name to read.
  for (const std::wstring& serial : list.BareDeviceKeys) table.AddKey(std::wstring(DeviceKeyPrefix) + serial);
  // The other device has a complete key and a port as well, so it is passed over for its
  // identifier and not for lack of a port.
  table.Set(L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_2341&PID_0043\\85736323\\Device Parameters", L"PortName",
            std::wstring(L"ttyACM9"));
}

// The descriptors of this process open on that device node.
std::set<int> DescriptorsOn(const std::string& path) {
  // Each link in /proc/self/fd names what a descriptor is open on. Links that cannot be read are
  // skipped.
  std::set<int> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // The path must end there or be followed by a space, as in the " (deleted)" that Linux adds
    // once the node is gone. A bare prefix test would take /dev/pts/30 for /dev/pts/3.
    if (!error && target.starts_with(path) && (target.size() == path.size() || target[path.size()] == ' '))
      fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

sim::Faults StatusFor(std::map<std::uint8_t, std::uint8_t> statuses) {
  sim::Faults faults;
  faults.status = std::move(statuses);
  return faults;
}

sim::Faults UnplugAfter(std::uint32_t requests) {
  sim::Faults faults;
  // The simulator answers this many requests and then hangs up. With 4, the bootloader version is
  // still answered and the software version is not.
  faults.hang_up_after = requests;
  return faults;
}

sim::Options WithSerial(std::string serial) {
  sim::Options options;
  options.serial = std::move(serial);
  return options;
}

// The two rows with long identifiers differ in the filter: given a serial number, "-extra" after
// character 35 is ignored and the device is found; with none given, a 14-character serial number
// opens no port. CountZero keeps a valid PRYL in the list to show that Count alone limits the
// scan. When the first PRYL's port is in use, the second is not tried, though it would answer.
const Row Rows[] = {
    {.Name = "CountZeroOpensNoPort",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .Count = std::int32_t{0}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .OpensPort = false},
    {.Name = "CountNegativeOpensNoPort",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .Count = std::int32_t{-1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .OpensPort = false},
    {.Name = "OtherDeviceFirstThenThePryl",
     .Devices = {{}},
     .List = {.Entries = {OtherDevice, Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {Identified},
     .Expected = Result::Found},
    {.Name = "OnlyTheFirstPrylIsTriedWhenItsPortIsInUse",
     .Devices = {{}, {.Options = WithSerial("PRYL000000002")}},
     .List = {.Entries = {Pryl1, Pryl2}, .Ports = {{L"PRYL000000001", 0}, {L"PRYL000000002", 1}}},
     .Received = {{}, {}},
     .HoldFirstPort = true,
     .Problem = serial::OpenFailure::InUse},
    {.Name = "SerialFilterSkipsOtherPryls",
     .Devices = {{}, {.Options = WithSerial("PRYL000000002")}},
     .List = {.Entries = {Pryl1, Pryl2}, .Ports = {{L"PRYL000000001", 0}, {L"PRYL000000002", 1}}},
     .Received = {{}, Identified},
     .Expected = Result::Found,
     .SerialNumber = L"PRYL000000002",
     .FoundSerial = L"PRYL000000002"},
    {.Name = "SerialFilterComparesOnlyCharacters23To35",
     .Devices = {{.Options = WithSerial("PRYL000000002")}},
     .List = {.Entries = {Pryl2 + L"-extra"}, .Ports = {{L"PRYL000000002", 0}}},
     .Received = {Identified},
     .Expected = Result::Found,
     .SerialNumber = L"PRYL000000002",
     .FoundSerial = L"PRYL000000002"},
    {.Name = "SerialFilterIsCaseSensitive",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .OpensPort = false,
     .SerialNumber = L"pryl000000001"},
    {.Name = "PrefixIsCaseSensitive",
     .Devices = {{}},
     .List = {.Entries = {std::wstring(L"USB\\VID_7a3e&PID_4c19\\PRYL000000001")}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .OpensPort = false},
    {.Name = "IdentifierLongerThanThePrefixAnd13Characters",
     .Devices = {{.Options = WithSerial("PRYL0000000012")}},
     .List = {.Entries = {Pryl1 + L"2"}, .Ports = {{L"PRYL0000000012", 0}}},
     .Received = {{}},
     .OpensPort = false},
    {.Name = "NoDeviceParametersKey",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .BareDeviceKeys = {L"PRYL000000001"}},
     .Received = {{}},
     .OpensPort = false},
    {.Name = "PortAt9600BaudIsClosedUnasked",
     .Devices = {{.Options = [] {
       sim::Options options;
       // The port can be opened, but its settings read back as 9600 baud, so it is closed before
       // any request.
       options.baud = 9600;
       return options;
     }()}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .WrongLineSettings = true},
    {.Name = "WrongIdentity",
     .Devices = {{.Options = [] {
       sim::Options options;
       // One character longer than the right identity, so a comparison of just the first 12
       // characters would wrongly accept it.
       options.identity = "Velthar Tech.";
       return options;
     }()}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{CommGetVeltharIdentifier}}},
    {.Name = "WrongModel",
     .Devices = {{.Options = [] {
       sim::Options options;
       options.model = "PRX-6121";
       return options;
     }()}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{CommGetVeltharIdentifier, CommGetModelNumber}}},
    {.Name = "IdentityAndModelStatusesAreNotLookedAt",
     .Devices = {{.Faults = StatusFor({{CommGetVeltharIdentifier, 3}, {CommGetModelNumber, 3}, {CommGetBLFirmwareVersion, 3}})}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {Identified},
     .Expected = Result::Found},
    {.Name = "SerialReplyWithStatus3",
     .Devices = {{.Faults = StatusFor({{CommGetSerialNumber, 3}})}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{CommGetVeltharIdentifier, CommGetModelNumber, CommGetSerialNumber}}},
    {.Name = "SerialReplyDiffersFromTheList",
     .Devices = {{.Options = WithSerial("PRYL000000009")}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{CommGetVeltharIdentifier, CommGetModelNumber, CommGetSerialNumber}}},
    {.Name = "VersionsInBcd",
     .Devices = {{.Options = [] {
       sim::Options options;
       // The high four bits are the digit before the point and the low four the one after: 0x21
       // reads V2.1, 0x10 keeps its zero as V1.0, and 0x03 keeps the leading one as V0.3.
       options.bootloader_version = 0x10;
       options.software_version = 0x21;
       options.hardware_version = 0x03;
       return options;
     }()}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {Identified},
     .Expected = Result::Found,
     .Versions = {L"V1.0", L"V2.1", L"V0.3"}},
    {.Name = "UnpluggedWhileReadingTheVersions",
     .Devices = {{.Faults = UnplugAfter(4)}},
     .List = {.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{CommGetVeltharIdentifier, CommGetModelNumber, CommGetSerialNumber, CommGetBLFirmwareVersion}}},
    {.Name = "CountNotAnInteger",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .Count = std::wstring(L"1"), .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .Expected = Result::StoreError,
     .OpensPort = false},
    {.Name = "CountMissing",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .OmitCount = true, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .Expected = Result::StoreError,
     .OpensPort = false},
    {.Name = "EntryNotAString",
     .Devices = {{}},
     .List = {.Entries = {OtherDevice, registry::Binary{0x55, 0x53, 0x42}, Pryl1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .Expected = Result::StoreError,
     .OpensPort = false},
    // A missing entry reads as empty: the scan goes on to the PRYL after it, also under a Count
    // far beyond the entries.
    {.Name = "GapBeforeThePryl",
     .Devices = {{}},
     .List = {.Entries = {OtherDevice, Pryl1}, .Gaps = {1}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {Identified},
     .Expected = Result::Found},
    {.Name = "GapFirstAndCountFarBeyond",
     .Devices = {{}},
     .List = {.Entries = {Pryl1}, .Count = std::int32_t{INT_MAX}, .Gaps = {0}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {Identified},
     .Expected = Result::Found},
    {.Name = "CountFarBeyondTheEntries",
     .Devices = {{}},
     .List = {.Entries = {OtherDevice}, .Count = std::int32_t{INT_MAX}, .Ports = {{L"PRYL000000001", 0}}},
     .Received = {{}},
     .OpensPort = false},
};

class Discovery : public ::testing::TestWithParam<Row> {
 protected:
  // Both globals outlive a test. The checks read them as this row's result, so values from an
  // earlier row must not remain.
  void SetUp() override {
    DevicePath.clear();
    myPrylDevice = nullptr;
  }
  void TearDown() override { memory_store::Table().Clear(); }
};

TEST_P(Discovery, ReturnsWhatTheListAndTheDeviceAllowAndLeavesNothingOpen) {
  const Row& row = GetParam();
  // Received is indexed by simulator below, so a row with too few lists must stop here.
  ASSERT_EQ(row.Received.size(), row.Devices.size());
  std::vector<std::unique_ptr<sim::Simulator>> sims;
  std::vector<std::wstring> ports;
  std::vector<std::set<int>> before;
  for (const Device& device : row.Devices) {
    sims.push_back(std::make_unique<sim::Simulator>(device.Options));
    sims.back()->SetFaults(device.Faults);
    ports.push_back(text::WidenAscii(sims.back()->PortName()));
    // Taken before discovery runs, as a baseline: descriptors this process already has on the port
    // are not discovery's.
    before.push_back(DescriptorsOn(sims.back()->PortPath()));
  }
  // Has to wait until all simulators run, because only then are their port names known.
  Fill(row.List, ports);

  PortHandle held = serial::InvalidPortHandle;
  if (row.HoldFirstPort) {
    serial::OpenFailure why;
    // The port is held through the same backend, so that discovery's own open is refused as being
    // in use.
    held = serial::Open(L"\\\\.\\" + ports[0], why);
    ASSERT_NE(held, serial::InvalidPortHandle);
  }

  std::unique_ptr<TVtPRYL> device;
  PortProblem problem;
  auto start = std::chrono::steady_clock::now();
  switch (row.Expected) {
    case Result::StoreError:
      // The device stays null after the exception, and the checks below still apply: no reader may
      // be left and no name set.
      EXPECT_THROW(VtDiscoverDevice(row.SerialNumber, DiscoveryPace::Full, &problem), registry::StoreError);
      break;
    default:
      device = VtDiscoverDevice(row.SerialNumber, DiscoveryPace::Full, &problem);
      EXPECT_EQ(device != nullptr, row.Expected == Result::Found);
  }
  // Generous: a scan that read every one of a huge Count would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  EXPECT_EQ(registry::LiveReaders(), 0);
  // DevicePath is set from the attempt, not from its success, so it is also filled when the port
  // turns out to be in use.
  EXPECT_EQ(!DevicePath.empty(), row.OpensPort) << "DevicePath " << std::string(DevicePath.begin(), DevicePath.end());
  EXPECT_EQ(problem.Failure, row.Problem);
  EXPECT_EQ(problem.WrongLineSettings, row.WrongLineSettings);
  for (std::size_t i = 0; i < sims.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    std::vector<std::vector<std::uint8_t>> expected;
    // None of the identification requests carries data, so each is the command followed by two
    // zero bytes.
    for (std::uint8_t command : row.Received[i]) expected.push_back({command, 0, 0});
    // Equality of the whole log also catches repeated requests and any sent after discovery should
    // have given up.
    EXPECT_EQ(sims[i]->Requests(), expected);
  }

  if (device) {
    EXPECT_EQ(myPrylDevice, device.get());
    EXPECT_EQ(device->SerialNumber(), row.FoundSerial);
    EXPECT_EQ(device->ModelNumber(), L"PRX-6120");
    EXPECT_EQ(device->BootloaderVersion(), row.Versions[0]);
    EXPECT_EQ(device->ApplicationSoftwareVersion(), row.Versions[1]);
    EXPECT_EQ(device->HardwareVersion(), row.Versions[2]);
    EXPECT_TRUE(device->PortOpen());
    EXPECT_NE(device->DeviceHandle(), serial::InvalidPortHandle);
    EXPECT_EQ(L"\\\\.\\" + device->COMPort(), DevicePath);
    // True says that a port was open and is now closed. The device object lives on to the end of
    // the test, so without this its descriptor would show up in the check below.
    EXPECT_TRUE(device->ClosePort());
  } else {
    EXPECT_EQ(myPrylDevice, nullptr);
  }
  // Must come before the loop, which opens the first port again and would find it taken by the
  // test itself.
  if (held != serial::InvalidPortHandle) serial::Close(held);

  for (std::size_t i = 0; i < sims.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    std::set<int> after = DescriptorsOn(sims[i]->PortPath());
    // What is open now must be a subset of what was open before. Equality would ask too much, as a
    // simulator that hung up may have closed descriptors of its own. Sets are sorted, which
    // std::includes requires.
    EXPECT_TRUE(std::includes(before[i].begin(), before[i].end(), after.begin(), after.end())) << "a port was left open";
    // An unplugged simulator has no port left to open again.
    if (row.Devices[i].Faults.hang_up_after) continue;
    serial::OpenFailure why;
    // Opening the port once more shows that discovery's claim on it is gone as well as its
    // descriptor.
    PortHandle again = serial::Open(L"\\\\.\\" + ports[i], why);
    EXPECT_NE(again, serial::InvalidPortHandle) << "the port is still taken";
    if (again != serial::InvalidPortHandle) serial::Close(again);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Discovery, ::testing::ValuesIn(Rows), [](const auto& info) { return info.param.Name; });

// A PRYL whose port this user may not open: none, and the reason kept for the window. The
// open runs in a child without root's rights, since root opens any node.
TEST(DiscoveryPermission, PortThatMayNotBeOpenedIsReported) {
  sim::Simulator device;
  Fill({.Entries = {Pryl1}, .Ports = {{L"PRYL000000001", 0}}}, {text::WidenAscii(device.PortName())});
  // Keeps the node's mode, to be put back once the child has ended.
  struct stat original {};
  ASSERT_EQ(::stat(device.PortPath().c_str(), &original), 0);
  ASSERT_EQ(::chmod(device.PortPath().c_str(), 0), 0);

  // The child gets a copy of the memory store, but of the threads only the one that called fork,
  // so the simulator cannot answer there. It need not, since the open has to fail first.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because a process that has given up root's user may no longer change
    // its group. Exit code 2 tells the parent to skip the test.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    PortProblem problem;
    std::unique_ptr<TVtPRYL> found = VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Full, &problem);
    // The result has to travel as an exit code, as an expectation that fails in the child would
    // not reach the parent's results. _exit then ends the child without running destructors or
    // exit handlers, which belong to the parent.
    bool reported = !found && problem.Failure == serial::OpenFailure::PermissionDenied &&
                    problem.PortName == text::WidenAscii(device.PortName()) && registry::LiveReaders() == 0;
    ::_exit(reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(device.PortPath().c_str(), original.st_mode & 07777);
  // This test has no fixture to clear the shared table for it. The table and the node's mode are
  // restored before the checks below, since a fatal one leaves the test at once.
  memory_store::Table().Clear();
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root's rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no permission problem reported";
  // The simulator ran in the parent throughout and would have logged any request that reached it.
  EXPECT_TRUE(device.Requests().empty());
}

}  // namespace
