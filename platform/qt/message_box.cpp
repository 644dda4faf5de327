// Message boxes on Qt: modal, titled with the program file's name, one OK button.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/message_box.h"

namespace message_box {

void ShowMessage(std::wstring_view text) {
  QString message = QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
  // Before the application exists no window can be shown; the text still reaches the user.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), message, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace message_box
