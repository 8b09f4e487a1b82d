# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (POSIX thread model, which
# std::thread and std::mutex need).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCORVANTIS_ENGINE_ONLY=ON -DCORVANTIS_BENCH=OFF
#
# Builds the capture engine, the Win32 platform layer, corvantis-replay and the tests. Without
# CORVANTIS_ENGINE_ONLY (as scripts/suites/windows.sh builds it) it also builds the desktop program corvantis-desktop.exe and its
# installer (src/lib/windows), which restores the WebView2 SDK from NuGet with `dotnet` at
# configure time. The
# executables are linked statically (libgcc, libstdc++, winpthread), so they run under Wine or
# on Windows with no extra DLLs. CTest runs them through tests/windows/ctest-wine-run.sh.
#
# GoogleTest is built once for the target from Debian's source package (/usr/src/googletest)
# and nlohmann-json (header-only) is staged beside it, both under CORVANTIS_MINGW_DEPS
# (default: <build dir>/mingw-deps). The host's copies cannot be used as they are: their
# package files point at /usr/include, whose C library headers must never reach this compiler.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CORVANTIS_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CORVANTIS_MINGW_CXX ${CORVANTIS_MINGW_TRIPLE}-g++-posix)
find_program(CORVANTIS_MINGW_CC ${CORVANTIS_MINGW_TRIPLE}-gcc-posix)
find_program(CORVANTIS_MINGW_RC ${CORVANTIS_MINGW_TRIPLE}-windres)
if(NOT CORVANTIS_MINGW_CXX OR NOT CORVANTIS_MINGW_CC OR NOT CORVANTIS_MINGW_RC)
  message(FATAL_ERROR
    "The MinGW-w64 cross compiler (${CORVANTIS_MINGW_TRIPLE}-g++-posix, -gcc-posix, -windres) "
    "was not found. On Debian: apt-get install g++-mingw-w64-x86-64-posix")
endif()
set(CMAKE_C_COMPILER ${CORVANTIS_MINGW_CC})
set(CMAKE_CXX_COMPILER ${CORVANTIS_MINGW_CXX})
set(CMAKE_RC_COMPILER ${CORVANTIS_MINGW_RC})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs are linked with LLVM's lld when it is installed (mingw-lld-link.sh says why and how);
# -DCORVANTIS_MINGW_LLD=OFF links with the toolchain's GNU ld.
if(NOT DEFINED CORVANTIS_MINGW_LLD OR CORVANTIS_MINGW_LLD)
  find_program(CORVANTIS_LLD_PROGRAM ld.lld)
  if(CORVANTIS_LLD_PROGRAM)
    set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env CORVANTIS_MINGW_LLD=${CORVANTIS_LLD_PROGRAM}
                                  ${CMAKE_CURRENT_LIST_DIR}/mingw-lld-link.sh)
    set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_CXX_LINKER_LAUNCHER})
  endif()
endif()

get_property(_corvantis_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)

if(NOT _corvantis_in_try_compile AND NOT CORVANTIS_MINGW_DEPS_BUILD)
  set(CORVANTIS_MINGW_DEPS "${CMAKE_BINARY_DIR}/mingw-deps" CACHE PATH
      "Prefix holding GoogleTest and nlohmann-json staged for the Windows target")
  set(_deps "${CORVANTIS_MINGW_DEPS}")

  if(NOT EXISTS "${_deps}/lib/cmake/GTest/GTestConfig.cmake")
    set(_gtest_src /usr/src/googletest)
    if(NOT EXISTS "${_gtest_src}/CMakeLists.txt")
      message(FATAL_ERROR "GoogleTest sources not found at ${_gtest_src}: apt-get install googletest")
    endif()
    message(STATUS "Building GoogleTest for ${CORVANTIS_MINGW_TRIPLE} into ${_deps}")
    set(_gtest_build "${CMAKE_BINARY_DIR}/mingw-deps-build/googletest")
    # Through the compiler cache too, like the project's own compiles (compiler_cache.cmake):
    # its sources are the system's, at the same place in every clone.
    set(_gtest_launcher "")
    if(NOT DEFINED CORVANTIS_CCACHE OR CORVANTIS_CCACHE)
      find_program(_gtest_ccache ccache)
      if(_gtest_ccache)
        set(_gtest_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${_gtest_ccache} -DCMAKE_C_COMPILER_LAUNCHER=${_gtest_ccache})
      endif()
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${_gtest_src} -B ${_gtest_build}
              -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_FILE}
              ${_gtest_launcher}
              -DCORVANTIS_MINGW_DEPS_BUILD=ON
              -DCMAKE_BUILD_TYPE=Release
              -DCMAKE_INSTALL_PREFIX=${_deps}
              -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
      RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(_rc EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} --build ${_gtest_build} --target install -j 2
                      RESULT_VARIABLE _rc OUTPUT_QUIET)
    endif()
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Building GoogleTest for ${CORVANTIS_MINGW_TRIPLE} failed (see ${_gtest_build})")
    endif()
  endif()

  if(NOT EXISTS "${_deps}/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake")
    set(_json_src /usr/include/nlohmann)
    if(NOT EXISTS "${_json_src}/json.hpp")
      message(FATAL_ERROR "nlohmann-json headers not found at ${_json_src}: apt-get install nlohmann-json3-dev")
    endif()
    file(COPY "${_json_src}" DESTINATION "${_deps}/include")
    file(STRINGS "${_json_src}/detail/abi_macros.hpp" _json_version_lines
         REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
    set(_json_version "")
    foreach(_line IN LISTS _json_version_lines)
      string(REGEX REPLACE "^#define NLOHMANN_JSON_VERSION_[A-Z]+ ([0-9]+).*$" "\\1" _part "${_line}")
      list(APPEND _json_version ${_part})
    endforeach()
    list(GET _json_version 0 _json_major)
    list(JOIN _json_version "." _json_version)
    set(_json_cmake "${_deps}/share/cmake/nlohmann_json")
    file(WRITE "${_json_cmake}/nlohmann_jsonConfig.cmake" [=[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  get_filename_component(_nlohmann_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_nlohmann_prefix}/include")
endif()
]=])
    file(WRITE "${_json_cmake}/nlohmann_jsonConfigVersion.cmake" "
set(PACKAGE_VERSION ${_json_version})
if(PACKAGE_FIND_VERSION AND (PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION OR
   NOT PACKAGE_FIND_VERSION_MAJOR EQUAL ${_json_major}))
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
")
  endif()

  # GoogleTest's test discovery runs the test programs; under CTest they go through Wine.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/ctest-wine-run.sh")
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANTIS_MINGW_TRIPLE} ${CORVANTIS_MINGW_DEPS})
if(CORVANTIS_MINGW_DEPS)
  list(APPEND CMAKE_PREFIX_PATH ${CORVANTIS_MINGW_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
