# The UI window: the page in a browser app window, its profile folder, the
# show requests and the window watcher.
find_package(Threads REQUIRED)
set(QVCORE_APPWIN_SYSLIBS "")
if(WIN32)
  set(QVCORE_APPWIN_SYSLIBS user32)
endif()
qvcore_module(appwin
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/appwin/ui_window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/appwin/ui_window_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/appwin/ui_window_posix.cpp
  DEPS qvcore_win qvsuite_sys Threads::Threads
  SYSLIBS ${QVCORE_APPWIN_SYSLIBS})

file(GLOB QVCORE_APPWIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/appwin/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/appwin/*_test_win.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/appwin/*_test_posix.cpp)
qv_platform_sources(QVCORE_APPWIN_TESTS ${QVCORE_APPWIN_TESTS})
qv_add_test(qvcore_appwin_tests SOURCES ${QVCORE_APPWIN_TESTS} LIBS qvcore_appwin)

# A stand-in browser named like Edge, found through App Paths in the Wine test.
if(WIN32 AND QV_BUILD_TESTS)
  add_executable(qvcore_test_stub_browser ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/stub_browser.cpp)
  target_link_libraries(qvcore_test_stub_browser PRIVATE user32)
  target_link_options(qvcore_test_stub_browser PRIVATE -mwindows)
  set_target_properties(qvcore_test_stub_browser PROPERTIES OUTPUT_NAME msedge
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stub_browser)
  add_dependencies(qvcore_appwin_tests qvcore_test_stub_browser)
  target_compile_definitions(qvcore_appwin_tests PRIVATE
    QVCORE_STUB_BROWSER="${CMAKE_CURRENT_BINARY_DIR}/stub_browser/msedge.exe")
endif()

# The demo program opens its page through Debian's chromium (headless).
if(NOT CMAKE_CROSSCOMPILING AND QV_BUILD_TESTS)
  add_test(NAME qvcore_appwin_chromium_demo
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/appwin/chromium_demo.sh $<TARGET_FILE:qvaudio>)
  set_tests_properties(qvcore_appwin_chromium_demo PROPERTIES LABELS "browser;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()

qv_add_tsan_test(qvcore_appwin_tests)
