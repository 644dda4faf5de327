// pryl-sim on a COM port of the Wine prefix, as tests/support/with-simulator.sh starts it:
// PRYL_COM_PORT names the port, PRYL_SIM_LOG is its request log and PRYL_SIM_CONTROL its control
// FIFO.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "simulated_device.h"
#include "support/wine_environment.h"

namespace {

std::vector<std::string> LogLines() {
  std::ifstream in(Environment(L"PRYL_SIM_LOG").c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes one control line and waits until the simulator has logged it as taken in.
void Control(const std::string& line) {
  auto taken = [&] {
    std::size_t count = 0;
    for (auto& logged : LogLines()) count += logged == "# " + line;
    return count;
  };
  std::size_t before = taken();
  {
    std::ofstream fifo(Environment(L"PRYL_SIM_CONTROL").c_str());
    if (!fifo) throw std::runtime_error("cannot open the simulator's control FIFO");
    fifo << line << '\n';
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken() == before) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the simulator did not take \"" + line + "\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

struct SimulatedDevice::Impl {};

SimulatedDevice::SimulatedDevice() {
  if (Environment(L"PRYL_COM_PORT").empty()) throw std::runtime_error("run through tests/support/with-simulator.sh");
}

SimulatedDevice::~SimulatedDevice() {
  try {
    Control("reset");
  } catch (const std::exception&) {
  }
}

std::wstring SimulatedDevice::PortPath() const { return L"\\\\.\\" + Environment(L"PRYL_COM_PORT"); }

// As pryl-sim's control lines; the faults no Windows suite switches have none here.
void SimulatedDevice::Switch(const sim::Faults& faults) {
  if (faults.silent_command || faults.short_reply || faults.garbage || faults.length_byte || faults.hang_up_after)
    throw std::invalid_argument("a fault the Windows suites do not switch");
  Control("reset");
  for (auto [command, status] : faults.status) Control("status " + std::to_string(command) + " " + std::to_string(status));
  if (faults.silent_after) Control("silent-after " + std::to_string(*faults.silent_after));
  if (faults.split_gap_ms) Control("split " + std::to_string(*faults.split_gap_ms));
  if (faults.delay_ms) Control("delay " + std::to_string(faults.delay_ms));
}

// The log holds a request a line, its bytes in decimal; lines starting with # are control lines.
std::vector<std::vector<std::uint8_t>> SimulatedDevice::Requests() const {
  std::vector<std::vector<std::uint8_t>> requests;
  for (const std::string& line : LogLines()) {
    if (line.starts_with("#")) continue;
    std::istringstream words(line);
    std::vector<std::uint8_t> request;
    for (unsigned byte = 0; words >> byte;) request.push_back(static_cast<std::uint8_t>(byte));
    requests.push_back(request);
  }
  return requests;
}
