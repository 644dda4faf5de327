# 32-bit Windows: the Win32 API throughout.
pryl_backend(serial win32/serial_port.cpp PRIVATE pryl_text)
pryl_backend(registry win32/registry.cpp PRIVATE pryl_text advapi32)

# Windows tells its windows about ports (WM_DEVICECHANGE, in pryl_port_monitor), so the port
# events announce nothing: the stand-in without announcements.
add_library(pryl_port_events ALIAS pryl_port_events_none)

pryl_backend(ui win32/ui.cpp win32/accessible.cpp win32/accessible.h PUBLIC comctl32 gdi32 user32 PRIVATE pryl_text pryl_dynamic_library)
pryl_backend(timer win32/timer.cpp PUBLIC user32 PRIVATE pryl_text)
# Handles the window's messages while it waits.
pryl_backend(wait_ui win32/wait.cpp PRIVATE pryl_ui)
pryl_backend(port_monitor win32/port_monitor.cpp PUBLIC user32 PRIVATE pryl_text)
pryl_backend(message_box win32/message_box.cpp PUBLIC user32)
pryl_backend(dynamic_library win32/dynamic_library.cpp)
# The WinUSB binding loads WINUSB.DLL at start and releases it at exit.
set(PRYL_WINUSB_BINDING WinUsbDll.cpp)
# A GUI program reads no command line.
pryl_backend(command_line none/command_line.cpp)
# Nothing tells prylctl who holds a port in use.
pryl_backend(port_holder none/port_holder.cpp)

# Whatever builds on the platform's headers: the wide-character API, no min and max macros, the
# declarations of Windows 10; and one executable, with no DLL beyond the system's, whose header
# carries no time of linking, so that one source gives the same bytes. An optimised build leaves
# out the symbols and the debug information that the static runtime libraries bring, more than
# half of the program's size.
target_compile_definitions(pryl_platform INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_options(pryl_platform INTERFACE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp
                    $<$<CONFIG:Release,MinSizeRel>:-s>)
