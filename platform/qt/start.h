#pragma once
// Qt's application, made for the toolkit. Without a display Qt ends the process with advice
// that does not apply ("Reinstalling the application may fix this problem"); here the program
// says in one line on standard error that it has no display, and ends with status 1.
#include <QApplication>
#include <memory>

namespace ui {

// argc and argv must outlive the application, as Qt keeps them.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv);

}  // namespace ui
