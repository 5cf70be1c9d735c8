# Windows: the Win32 layer's own tests under wine, and the checks of the two
# DLLs read from objdump. Included by tests/CMakeLists.txt on Windows builds.
file(GLOB WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
if(WIN32_SOURCES)
  add_executable(win32_tests ${WIN32_SOURCES})
  target_compile_options(win32_tests PRIVATE ${HOSTLINK_WARNINGS})
  target_link_libraries(win32_tests PRIVATE hostlink_internal GTest::gtest_main GTest::gmock)
  target_link_options(win32_tests PRIVATE ${HOSTLINK_STATIC_RUNTIME})
  gtest_discover_tests(win32_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS win32)
endif()

# The DLLs export, import and carry exactly what the terminal's shape asks.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME dll_shape
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/export/check_dlls.py
          --objdump ${CMAKE_OBJDUMP}
          --hostlink $<TARGET_FILE:hostlink> --wandlib $<TARGET_FILE:wandlib>
          --exports ${CMAKE_CURRENT_SOURCE_DIR}/export/expected_exports.txt
          --def ${PROJECT_SOURCE_DIR}/platform/win32/WandLib.def
          --imports ${CMAKE_CURRENT_SOURCE_DIR}/export/expected_dll_imports.txt)
set_tests_properties(dll_shape PROPERTIES LABELS dll)

# The sample application under wine against `hostlink serve` on loopback:
# the opening exchange, every request kind in both versions, files both ways.
if(HOSTLINK_WINE AND TARGET sample_terminal)
  add_test(NAME sample_terminal_exchange
    COMMAND ${Python3_EXECUTABLE} -m unittest -v test_sample_terminal
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/python)
  set_tests_properties(sample_terminal_exchange PROPERTIES LABELS e2e TIMEOUT 600
    ENVIRONMENT "HOSTLINK_WINE=${HOSTLINK_WINE};HOSTLINK_BUILD_DIR=${CMAKE_BINARY_DIR};HOSTLINK_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/host-tools")
endif()

# The C program example builds against HostLink.dll as a user's would.
add_executable(c_program_example ${PROJECT_SOURCE_DIR}/examples/c-program/example.c)
target_compile_options(c_program_example PRIVATE ${HOSTLINK_WARNINGS})
target_link_libraries(c_program_example PRIVATE hostlink)

# The end-to-end exchanges of the Linux tests that a DLL can run, driven by
# tests/python/wine_exchange.py through this program under wine.
add_executable(exchange_runner ${CMAKE_CURRENT_SOURCE_DIR}/win32/exchange_runner.c)
target_compile_options(exchange_runner PRIVATE ${HOSTLINK_WARNINGS})
target_link_libraries(exchange_runner PRIVATE hostlink)
if(HOSTLINK_WINE)
  add_test(NAME wine_exchange
    COMMAND ${Python3_EXECUTABLE} run_module.py wine_exchange
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/python)
  set_tests_properties(wine_exchange PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "HOSTLINK_WINE=${HOSTLINK_WINE};HOSTLINK_RUNNER=$<TARGET_FILE:exchange_runner>;HOSTLINK_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/host-tools")
endif()

# The shared terminal's own tests that are not POSIX by nature, over the Win32
# layer: settings, the settings rewrite, files, link and settings calls, the
# clock's texts, CRC-32 and time_scale.
set(TERMINAL_TEST_NAMES clock_text crc32 files link_settings operations settings_rewrite settings
    time_scale)
list(TRANSFORM TERMINAL_TEST_NAMES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/posix/)
list(TRANSFORM TERMINAL_TEST_NAMES APPEND _test.cpp)
add_executable(terminal_tests ${TERMINAL_TEST_NAMES})
target_compile_options(terminal_tests PRIVATE ${HOSTLINK_WARNINGS})
target_link_libraries(terminal_tests PRIVATE hostlink_internal GTest::gtest_main GTest::gmock)
target_compile_definitions(terminal_tests PRIVATE HOSTLINK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(terminal_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS terminal)
