# pryl_program_executable(<name> [WIN32] [WINDOW] SOURCES <files>...
#                         [STORE system|memory] [EVENTS system|none|announced] [LIBS <targets>...])
# One program, with the backends it runs on named in one place:
#   WINDOW  the window program's parts (pryl_program: the window, the system's serial port and
#           the waits that keep the window answering); it needs STORE and EVENTS.
#   STORE   the device list discovery reads: the system's store, or the memory store's table
#           that tests and the demo fill.
#   EVENTS  the announcements of ports coming and going that the window and prylctl listen to:
#           the system's, none (the device list is asked again now and then), or those the
#           program makes itself for simulated ports.
#   LIBS    everything else it links, such as the port and the waits of a program without window.
function(pryl_program_executable name)
  cmake_parse_arguments(PROGRAM "WIN32;WINDOW" "STORE;EVENTS" "SOURCES;LIBS" ${ARGN})
  if(PROGRAM_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pryl_program_executable(${name}): unknown ${PROGRAM_UNPARSED_ARGUMENTS}")
  endif()
  set(STORE_system pryl_registry)
  set(STORE_memory pryl_memory_store)
  set(EVENTS_system pryl_port_events)
  set(EVENTS_none pryl_port_events_none)
  set(EVENTS_announced pryl_port_events_announced)
  set(libs)
  if(PROGRAM_WINDOW)
    if(NOT PROGRAM_STORE OR NOT PROGRAM_EVENTS)
      message(FATAL_ERROR "pryl_program_executable(${name}): the window reads a STORE and listens to EVENTS; name both")
    endif()
    list(APPEND libs pryl_program)
  endif()
  foreach(choice STORE EVENTS)
    if(DEFINED PROGRAM_${choice})
      set(target ${${choice}_${PROGRAM_${choice}}})
      if(NOT target)
        message(FATAL_ERROR "pryl_program_executable(${name}): no ${choice} ${PROGRAM_${choice}}")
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
