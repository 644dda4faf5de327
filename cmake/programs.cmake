# pryl_program_executable(<name> [WIN32] [WINDOW] SOURCES <files>... [PORT system|own]
#                         [STORE system|memory] [EVENTS system|none|announced] [WAITS ui|console|own]
#                         [LIBS <targets>...])
# One program, with the backends it runs on named in one place (each system's backends are made
# in platform/<os>/backends.cmake, the stand-ins in platform/CMakeLists.txt):
#   WINDOW  the window (window/) and the system's WinUSB binding (winusb/, its source chosen by
#           backends.cmake); it needs STORE and EVENTS, and has the system's port and waits as
#           the window does unless PORT or WAITS says.
#   PORT    the serial port the device link talks through: the system's, or what the program's
#           own sources or LIBS say (a test's scripted port).
#   STORE   the device list discovery reads: the system's store, or the memory store's table
#           that tests and the demo fill.
#   EVENTS  the announcements of ports coming and going that the window and prylctl listen to:
#           the system's, none (the device list is asked again now and then), or those the
#           program announces itself for simulated ports (Linux).
#   WAITS   what a wait for the device does meanwhile: handle the window's events (ui), only
#           wait (console), or what the program's own sources say (own).
#   LIBS    everything else it links.
# The port, the store, the port events and the waits are object libraries, whose files reach only
# what links them by name, so each comes in here, once.
function(pryl_program_executable name)
  cmake_parse_arguments(PROGRAM "WIN32;WINDOW" "PORT;STORE;EVENTS;WAITS" "SOURCES;LIBS" ${ARGN})
  if(PROGRAM_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pryl_program_executable(${name}): unknown ${PROGRAM_UNPARSED_ARGUMENTS}")
  endif()
  set(PORT_system pryl_serial)
  set(PORT_own "")
  set(STORE_system pryl_registry)
  set(STORE_memory pryl_memory_store)
  set(EVENTS_system pryl_port_events)
  set(EVENTS_none pryl_port_events_none)
  set(EVENTS_announced pryl_port_events_announced)
  set(WAITS_ui pryl_wait_ui)
  set(WAITS_console pryl_wait_console)
  set(WAITS_own "")
  set(libs)
  if(PROGRAM_WINDOW)
    if(NOT PROGRAM_STORE OR NOT PROGRAM_EVENTS)
      message(FATAL_ERROR "pryl_program_executable(${name}): the window reads a STORE and listens to EVENTS; name both")
    endif()
    list(APPEND libs pryl_window pryl_winusb)
    if(NOT PROGRAM_PORT)
      set(PROGRAM_PORT system)
    endif()
    if(NOT PROGRAM_WAITS)
      set(PROGRAM_WAITS ui)
    endif()
  endif()
  foreach(choice PORT STORE EVENTS WAITS)
    if(DEFINED PROGRAM_${choice})
      if(NOT DEFINED ${choice}_${PROGRAM_${choice}})
        message(FATAL_ERROR "pryl_program_executable(${name}): no ${choice} ${PROGRAM_${choice}}")
      endif()
      set(target ${${choice}_${PROGRAM_${choice}}})
      if(target AND NOT TARGET ${target})
        message(FATAL_ERROR "pryl_program_executable(${name}): ${CMAKE_SYSTEM_NAME} has no ${choice} ${PROGRAM_${choice}}")
      endif()
      list(APPEND libs ${target})
    endif()
  endforeach()
  if(PROGRAM_WIN32)
    add_executable(${name} WIN32 ${PROGRAM_SOURCES})
  else()
    add_executable(${name} ${PROGRAM_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${libs} ${PROGRAM_LIBS})
endfunction()
