# Wayland roads to the foreground window (target corvantis_platform_roads): the road chooser,
# the application-name rule, the wlroots foreign-toplevel road, GNOME Shell's and KWin's roads
# over the session bus, and the X11 road beside them. Protocol code is generated from the XML
# with wayland-scanner at build time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CORVANTIS_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(CORVANTIS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_get_variable(CORVANTIS_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
pkg_get_variable(CORVANTIS_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT CORVANTIS_WAYLAND_PROTOCOLS OR NOT CORVANTIS_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner (libwayland-dev) are needed")
endif()
enable_language(C)

# wlroots' protocol files are not shipped by any binary Debian package: they come from the source
# of Debian's wlroots package, fetched once with apt's client into .local/ (shared by every build
# tree of this checkout; only the XML is used).
set(_wlroots_root "${CMAKE_SOURCE_DIR}/.local/debian-source/wlroots")
file(GLOB _wlroots_src LIST_DIRECTORIES true "${_wlroots_root}/src/wlroots-*")
if(NOT _wlroots_src OR NOT EXISTS "${_wlroots_src}/protocol/idle.xml")
  message(STATUS "Fetching the source of Debian's wlroots package into ${_wlroots_root}")
  file(REMOVE_RECURSE "${_wlroots_root}")
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/debian-source.sh" wlroots "${_wlroots_root}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Fetching Debian's wlroots source failed:\n${_err}")
  endif()
  file(GLOB _wlroots_src LIST_DIRECTORIES true "${_wlroots_root}/src/wlroots-*")
endif()

set(_protocol_dir "${CMAKE_BINARY_DIR}/wayland-protocols")
file(MAKE_DIRECTORY "${_protocol_dir}")
set(_protocol_sources)
# name -> XML
set(_protocols
  "wlr-foreign-toplevel-management-unstable-v1=${_wlroots_src}/protocol/wlr-foreign-toplevel-management-unstable-v1.xml"
  "kde-idle=${_wlroots_src}/protocol/idle.xml"
  "ext-idle-notify-v1=${CORVANTIS_WAYLAND_PROTOCOLS}/staging/ext-idle-notify/ext-idle-notify-v1.xml")
foreach(entry ${_protocols})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 xml)
  add_custom_command(
    OUTPUT ${_protocol_dir}/${name}-client-protocol.h ${_protocol_dir}/${name}-protocol.c
    COMMAND ${CORVANTIS_WAYLAND_SCANNER} client-header ${xml} ${_protocol_dir}/${name}-client-protocol.h
    COMMAND ${CORVANTIS_WAYLAND_SCANNER} private-code ${xml} ${_protocol_dir}/${name}-protocol.c
    DEPENDS ${xml}
    COMMENT "Generating the ${name} Wayland protocol code"
    VERBATIM)
  list(APPEND _protocol_sources ${_protocol_dir}/${name}-protocol.c)
endforeach()

add_library(corvantis_platform_roads STATIC
  ${CMAKE_CURRENT_LIST_DIR}/road_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wayland_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wlroots_road.cpp
  ${CMAKE_CURRENT_LIST_DIR}/road_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kwin_road.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_road.cpp
  ${_protocol_sources})
target_include_directories(corvantis_platform_roads PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..
                           PRIVATE ${_protocol_dir})
target_link_libraries(corvantis_platform_roads PUBLIC corvantis_platform_x11 PkgConfig::CORVANTIS_WAYLAND
                      PkgConfig::CORVANTIS_GIO)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/road_tests/CMakeLists.txt)
  set(CORVANTIS_PROTOCOL_DIR ${_protocol_dir})
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/road_tests ${CMAKE_BINARY_DIR}/src/platform/road_tests)
endif()
