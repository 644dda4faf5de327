// Delay(5) with the window's waits: a nested Qt event loop ended by a timer, in a Qt application
// on the offscreen platform.
#include <QApplication>
#include <vector>

#include "measure.h"

int main(int argc, char** argv) {
  using namespace bench;
  QApplication application(argc, argv);
  constexpr int calls = 1000;
  Summary delay = TimeDelays(calls);
  Value("Delay(5), Qt waits", Format("%.3f ms", delay.median),
        Format("median over %g calls; worst %.3f ms", calls, delay.worst));
  return 0;
}
