// What the start bench launches under Wine, a Windows (GUI) program as the program is, with its
// manifest; each role says when its main began once its window has closed:
//   pryl_bench_start_wine_launched controls   the main window's 25 controls from the window
//                                             tests' table, with no device and no discovery
//   pryl_bench_start_wine_launched            the program's own start sequence, linked as the
//                                             program is
#include <cstring>

#include "PRYL_Controller_Application.h"
#include "main_entered_win32.h"
#include "table_window.h"

namespace {

int Controls() {
  ui::Application.Initialize();
  bench::TableWindow* window = nullptr;
  ui::Application.CreateForm(window);
  ui::Application.Run();
  ui::Application.DestroyMainForm();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int code = argc == 2 && std::strcmp(argv[1], "controls") == 0 ? Controls() : RunProgram();
  bench::SayWhenMainBegan();
  return code;
}
