#pragma once
// What every bench shares, on either system: a clock, sample statistics, and one printed line per
// figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Now on the steady clock, in ms: the system's monotonic one, the same in every process (under
// Wine, in every Wine process), so that times a launched process notes carry over to its parent.
inline double Now() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

struct Summary {
  double median = 0, worst = 0;
};

inline Summary Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.back()};
}

inline double Median(const std::vector<double>& samples) { return Summarise(samples).median; }

// A figure that is a ratio against a floor or a baseline measured in the same run.
inline void Ratio(const char* figure, double ratio, const char* goal, const std::string& detail) {
  std::printf("%-46s ratio %6.3f   (goal %s; %s)\n", figure, ratio, goal, detail.c_str());
}

// A figure that is a plain measurement, not a ratio.
inline void Value(const char* figure, const std::string& value, const std::string& detail) {
  std::printf("%-46s %-14s (not a ratio; %s)\n", figure, value.c_str(), detail.c_str());
}

template <class... Numbers>
std::string Format(const char* format, Numbers... numbers) {
  char text[300];
  std::snprintf(text, sizeof text, format, static_cast<double>(numbers)...);
  return text;
}

// Where a start spends its time: its phases in order, a sample of each per launch.
class Trace {
 public:
  void Add(const std::string& phase, double milliseconds) {
    auto found = std::find_if(phases_.begin(), phases_.end(), [&](const auto& known) { return known.first == phase; });
    if (found == phases_.end()) found = phases_.insert(phases_.end(), {phase, {}});
    found->second.push_back(milliseconds);
  }
  // "medians: <phase> <ms>, ..."
  std::string Medians() const {
    std::string line = "medians:";
    for (const auto& [phase, samples] : phases_)
      line += (line.size() > 8 ? ", " : " ") + phase + Format(" %.1f", Summarise(samples).median);
    return line;
  }

 private:
  std::vector<std::pair<std::string, std::vector<double>>> phases_;
};

}  // namespace bench
