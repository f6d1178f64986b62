# Desktop shell pieces of qvaudio: the tray's texts and callbacks with the
# start-with-Windows flag, and the cleanup of old versions' leftovers.
find_package(Threads REQUIRED)
qva_module(shell
  SOURCES
    app_tray.cpp
    legacy_cleanup.cpp
    legacy_cleanup_win.cpp
    legacy_cleanup_posix.cpp
  DEPS qva_actions qva_backend qva_value qvsuite_sys qvsuite_tray Threads::Threads)

qva_add_test(qva_shell_tests
  SOURCES shell/shell_cleanup_test.cpp shell/shell_tray_test.cpp shell/shell_party_activity_test.cpp
  LIBS qva_shell qva_party_activity qva_platform)

# The overlay and the tray as Windows windows (Wine under Xvfb), and a
# screenshot of the display with the party panel kept as a test artifact.
if(CMAKE_CROSSCOMPILING AND QV_BUILD_TESTS)
  qva_add_test(qva_shell_win_tests SOURCES shell/shell_win.cpp LIBS qva_app)
  add_test(NAME qva_overlay_wine_screenshot
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/overlay_screenshot.sh
                   $<TARGET_FILE:qva_shell_win_tests> ${CMAKE_BINARY_DIR}/artifacts)
  # Both show panels at the same place and open the tray's menu: they run
  # alone, so that the screenshot holds this panel only.
  set_tests_properties(qva_overlay_wine_screenshot PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  set_tests_properties(qva_shell_win_tests PROPERTIES RUN_SERIAL TRUE)
endif()

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_shell_tests)
