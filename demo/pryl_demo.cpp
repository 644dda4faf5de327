// The controller against a simulated PRYL. Without arguments it starts a simulator of its own;
// given the port that pryl-sim printed (and the serial number, if pryl-sim was told another),
// it uses that one. The device list is the memory store, filled to point at the port; the start
// sequence is the program's own.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "PRYL_Controller_Application.h"
#include "device_link/VtPRYL.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [PORT [SERIAL_NUMBER]]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<sim::Simulator> simulator;
  std::string port_name;
  std::string serial_number = sim::Options{}.serial;
  if (argc >= 2) {
    port_name = argv[1];
    // The device list names ports below /dev, as the serial port backend opens them.
    if (port_name.starts_with("/dev/")) port_name.erase(0, 5);
    if (argc == 3) serial_number = argv[2];
  } else {
    simulator = std::make_unique<sim::Simulator>();
    port_name = simulator->PortName();
  }
  std::printf("PRYL %s on /dev/%s\n", serial_number.c_str(), port_name.c_str());
  std::fflush(stdout);
  simulated::ListDevices({{serial_number, port_name}});
  return RunProgram();
}
