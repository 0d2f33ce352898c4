# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DFOLDER=F -DSEARCH="D1;D2" -DOBJDUMP=x86_64-w64-mingw32-objdump -DSYSTEM_LIBS=L
#       -P WindowsRuntime.cmake
# Copies into FOLDER every DLL its programs and plugins import, directly or through
# another DLL, found in the SEARCH folders. An import that is in none of them must be
# Windows' own: one that mingw-w64 has an import library for in SYSTEM_LIBS
# (lib<name>.a), or an API set (api-ms-win-*, ext-ms-win-*) that Windows' loader
# resolves itself. Any other is missing, and the folder would not start on a laptop,
# so the build fails and names it.
foreach(v FOLDER SEARCH OBJDUMP SYSTEM_LIBS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "WindowsRuntime.cmake: ${v} is not set")
  endif()
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")

# CMake's resolver looks PE imports up by their lower-case names, as a Windows file system
# would match them; here the names are case-sensitive (Qt6Core.dll), so it searches a
# folder of lower-case links to the DLLs instead.
set(names "${FOLDER}.dll-names")
file(REMOVE_RECURSE "${names}")
file(MAKE_DIRECTORY "${names}")
foreach(dir IN LISTS SEARCH)
  file(GLOB dlls "${dir}/*.dll" "${dir}/*.DLL")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" lower)
    if(NOT EXISTS "${names}/${lower}")
      file(CREATE_LINK "${dll}" "${names}/${lower}" SYMBOLIC)
    endif()
  endforeach()
endforeach()

file(GLOB programs "${FOLDER}/*.exe")
file(GLOB plugins "${FOLDER}/*/*.dll")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  MODULES ${plugins}
  DIRECTORIES "${names}"
  PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-[Ww][Ii][Nn]-" "^[Ee][Xx][Tt]-[Mm][Ss]-[Ww][Ii][Nn]-"
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR unresolved)

set(missing "")
foreach(dll IN LISTS unresolved)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
  if(NOT EXISTS "${SYSTEM_LIBS}/lib${stem}.a")
    list(APPEND missing "${dll}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " names)
  message(FATAL_ERROR "The Windows folder imports DLLs found nowhere: ${names} "
    "(looked in ${SEARCH}, and for Windows' own in ${SYSTEM_LIBS})")
endif()

foreach(dll IN LISTS found)
  # The DLL under its own name, not the link's.
  file(REAL_PATH "${dll}" real)
  file(COPY "${real}" DESTINATION "${FOLDER}")
  get_filename_component(name "${real}" NAME)
  message(STATUS "runtime: ${name}")
endforeach()
file(REMOVE_RECURSE "${names}")
