# Extra settings of the X11 foreground layer (included by the platform CMakeLists when X11 is
# built): XCB for the queries, the foreground test under a private Xvfb, the benchmark.
pkg_check_modules(CORVANTIS_XCB REQUIRED IMPORTED_TARGET xcb xcb-screensaver)
target_link_libraries(corvantis_platform_x11 PUBLIC PkgConfig::CORVANTIS_XCB)

find_program(CORVANTIS_XVFB Xvfb)
if(CORVANTIS_XVFB AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/x11_tests/x11_foreground_test.cpp)
  pkg_check_modules(CORVANTIS_X11_TEST REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(x11_foreground_test ${CMAKE_CURRENT_LIST_DIR}/x11_tests/x11_foreground_test.cpp)
  target_link_libraries(x11_foreground_test PRIVATE corvantis_platform_x11 PkgConfig::CORVANTIS_X11_TEST
                        GTest::gtest_main)
  target_compile_definitions(x11_foreground_test PRIVATE CORVANTIS_XVFB="${CORVANTIS_XVFB}")
  gtest_discover_tests(x11_foreground_test DISCOVERY_TIMEOUT 30)
endif()
