# SPDX-License-Identifier: GPL-3.0-or-later
# ventholm_windows_resources(TARGET DESCRIPTION): gives a Windows program the station's
# icon and its version information. The icon is drawn by the host build's ventholm-icon
# (a cross build cannot run it); scripts/windows passes it as VENTHOLM_WINDOWS_ICON.
set(VENTHOLM_WINDOWS_ICON "" CACHE FILEPATH "The station's .ico, drawn by a host build's ventholm-icon")
if(NOT EXISTS "${VENTHOLM_WINDOWS_ICON}")
  message(FATAL_ERROR "The Windows programs need the station's icon: set VENTHOLM_WINDOWS_ICON to the "
    "ventholm.ico a host build draws (cmake --build build --target ventholm-icons), as scripts/windows does")
endif()
enable_language(RC)

function(ventholm_windows_resources target description)
  set(VENTHOLM_RC_ICON "${VENTHOLM_WINDOWS_ICON}")
  set(VENTHOLM_RC_NAME "${target}")
  set(VENTHOLM_RC_DESCRIPTION "${description}")
  # A.B -> A,B,0,0: the four numbers of a Windows version.
  string(REPLACE "." ";" parts "${PROJECT_VERSION}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  string(REPLACE ";" "," VENTHOLM_RC_VERSION_COMMAS "${parts}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/data/windows/program.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  # windres reads the icon when it compiles the script, so a new drawing rebuilds it.
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${VENTHOLM_WINDOWS_ICON}")
endfunction()
