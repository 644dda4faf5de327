// prylctl list with one simulated PRYL and with eight, in turn in the same run: the cost per PRYL
// of the eight against the one's, which is one discovery and nothing more.
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "measure.h"
#include "prylctl/prylctl.h"

namespace {

using namespace bench;

constexpr int Runs = 15;
constexpr int Many = 8;

// One list over these PRYLs, in ms; negative when it did not list them all.
double ListMilliseconds(const std::vector<simulated::Listed>& pryls) {
  simulated::ListDevices(pryls);
  std::ostringstream out, err;
  const std::vector<std::string_view> words{"list"};
  auto start = Clock::now();
  int code = prylctl::Run(words, out, err);
  double ms = MillisecondsSince(start);
  std::size_t lines = 0;
  for (char c : out.str()) lines += c == '\n';
  return code == 0 && lines == pryls.size() && out.str().find("unavailable") == std::string::npos ? ms : -1;
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<sim::Simulator>> devices;
  std::vector<simulated::Listed> pryls;
  for (int i = 0; i < Many; ++i) {
    const std::string serial = "PRYLBENCH000" + std::to_string(i);
    devices.push_back(std::make_unique<sim::Simulator>(sim::Options{.serial = serial}));
    pryls.push_back({serial, devices.back()->PortName()});
  }
  const std::vector<simulated::Listed> one(pryls.begin(), pryls.begin() + 1);
  std::vector<double> ones, manys;
  for (int i = 0; i < Runs; ++i) {
    ones.push_back(ListMilliseconds(one));
    manys.push_back(ListMilliseconds(pryls));
    if (ones.back() < 0 || manys.back() < 0) {
      std::printf("prylctl list: not every PRYL was listed\n");
      return 1;
    }
  }
  Summary single = Summarise(ones), eight = Summarise(manys);
  Ratio("prylctl list, per PRYL of 8 / of 1", eight.median / Many / single.median, "<= 1.1",
        Format("medians over %g lists each, in turn: 8 PRYLs %.1f ms, 1 PRYL %.1f ms", Runs, eight.median,
               single.median));
  memory_store::Table().Clear();
  return 0;
}
