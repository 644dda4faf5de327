# Linux: the POSIX serial port, udev for the device list and the port announcements, Qt for the
# window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
find_package(Qt6 REQUIRED COMPONENTS Widgets)

pryl_backend(serial posix/serial_port.cpp PRIVATE pryl_text)

# The USB serial devices as the serial driver's keys, read as the memory store reads its table.
add_library(pryl_usb_serial_list STATIC linux/usb_serial_list.cpp linux/usb_serial_list.h)
target_link_libraries(pryl_usb_serial_list PUBLIC pryl_platform pryl_key_table PRIVATE pryl_text)
pryl_backend(registry key_table/reader.cpp linux/registry.cpp
  PUBLIC pryl_usb_serial_list PRIVATE pryl_text PkgConfig::UDEV)

pryl_backend(port_events linux/port_events.cpp PRIVATE pryl_text PkgConfig::UDEV)
# The stand-in where a test or a bench announces ports itself (platform/announced/announce.h), on
# a pipe.
add_library(pryl_port_events_announced OBJECT announced/port_events.cpp announced/announce.h port_events.h)
target_link_libraries(pryl_port_events_announced PUBLIC pryl_platform)

pryl_backend(ui qt/ui.cpp qt/start.cpp qt/start.h PUBLIC Qt6::Widgets)
pryl_backend(timer qt/timer.cpp PUBLIC Qt6::Widgets)
pryl_backend(wait_ui qt/wait.cpp PRIVATE Qt6::Core)
# The toolkit's port monitor, on the port events the program links (pryl_program_executable's
# EVENTS).
pryl_backend(port_monitor qt/port_monitor.cpp PUBLIC Qt6::Widgets)
pryl_backend(message_box qt/message_box.cpp PUBLIC Qt6::Widgets)

# There is no WinUSB here: the binding does nothing, so nothing loads a library.
set(PRYL_WINUSB_BINDING WinUsbDll_none.cpp)
pryl_backend(dynamic_library)

# The window program's --help and --version, with the version the packages carry.
pryl_backend(command_line linux/command_line.cpp)
target_compile_definitions(pryl_command_line PRIVATE PRYL_VERSION="${PROJECT_VERSION}")

# Who holds a port in use, for prylctl's message.
pryl_backend(port_holder linux/port_holder.cpp PRIVATE pryl_text)
