#pragma once
// What becomes of an error a handler raises, for every place the Qt backend runs one.
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <exception>

namespace ui {

// An error a handler raises must not unwind through Qt's event dispatch: the user sees its text
// in an error box, and the window goes on. Returns whether the handler ran to its end.
template <class Handler>
inline bool Guarded(QWidget* owner, Handler&& handler) {
  QString text;
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    text = QString::fromUtf8(error.what());
  } catch (...) {
    text = QStringLiteral("An unexpected error occurred.");
  }
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok, owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return false;
}

}  // namespace ui
