// The simulated PRYL in the suite's own process, on a pseudo-terminal.
#include "simulated_device.h"

#include "simulated_list/device_list.h"

// Each SimulatedDevice owns its own simulator and forwards to it, so faults and recorded requests
// end with the object.
struct SimulatedDevice::Impl {
  sim::Simulator simulator;
};

SimulatedDevice::SimulatedDevice() : impl_(std::make_unique<Impl>()) {}

// Defaulted here because unique_ptr can delete Impl only where its type is complete.
SimulatedDevice::~SimulatedDevice() = default;

std::wstring SimulatedDevice::PortPath() const { return simulated::PortPath(impl_->simulator); }

void SimulatedDevice::Switch(const sim::Faults& faults) { impl_->simulator.SetFaults(faults); }

std::vector<std::vector<std::uint8_t>> SimulatedDevice::Requests() const { return impl_->simulator.Requests(); }
