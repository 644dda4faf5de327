/*
 * StartApplication routes Qt's messages through HoldMessage only while QApplication is being
 * constructed, then restores the previous handler and prints the held lines. A fatal message in
 * that span prints one line and ends the process, so the held lines are dropped.
 */
#include "platform/qt/start.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace ui {

namespace {

// What Qt says while its platform starts: held back, and shown once the start succeeded.
QStringList held;
QString first_message;
std::string program;

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    held << qFormatLogMessage(type, context, message);
    // Kept without the log pattern, since it may become the reason in the fatal line.
    if (first_message.isEmpty()) first_message = message;
    return;
  }
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "%s: no display to open the window on (DISPLAY is not set).\n", program.c_str());
  } else {
    // Such as "could not connect to display :1".
    QString reason = first_message.isEmpty() ? message.section(QLatin1Char('\n'), 0, 0) : first_message;
    std::fprintf(stderr, "%s: cannot open the window: %s.\n", program.c_str(), reason.toLocal8Bit().constData());
  }
  // Skips static destructors and atexit routines, as QApplication is still half built.
  std::_Exit(1);
}

}  // namespace

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv) {
  // Set before the handler goes in, because HoldMessage prints it.
  program = std::filesystem::path(argv[0]).filename().string();
  QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  for (const QString& line : std::exchange(held, {})) std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  return application;
}

}  // namespace ui
