# Desktop shell pieces of qvaudio: the tray's texts and callbacks with the
# start-with-Windows flag, the cleanup of old versions' leftovers, and the
# party activity record that holds updates back.
find_package(Threads REQUIRED)
set(QVA_SHELL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/shell)
qva_module(party_activity
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/party_activity/party_activity.cpp
  DEPS qva_value Threads::Threads)
target_include_directories(qva_party_activity PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/party_activity)

qva_module(shell
  SOURCES
    ${QVA_SHELL_DIR}/app_tray.cpp
    ${QVA_SHELL_DIR}/legacy_cleanup.cpp
    ${QVA_SHELL_DIR}/legacy_cleanup_win.cpp
    ${QVA_SHELL_DIR}/legacy_cleanup_posix.cpp
  DEPS qva_actions qva_backend qva_value qvsuite_core Threads::Threads)
target_include_directories(qva_shell PUBLIC ${QVA_SHELL_DIR})

set(QVA_SHELL_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
qv_add_test(qva_shell_tests
  SOURCES ${QVA_SHELL_TESTS}/shell_cleanup_test.cpp ${QVA_SHELL_TESTS}/shell_tray_test.cpp
          ${QVA_SHELL_TESTS}/shell_party_activity_test.cpp
  LIBS qva_shell qva_party_activity qva_platform)
target_include_directories(qva_shell_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# The overlay and the tray as Windows windows (Wine under Xvfb), and a
# screenshot of the display with the party panel kept as a test artifact.
qv_platform_sources(QVA_SHELL_WIN_TESTS ${QVA_SHELL_TESTS}/shell_win.cpp)
if(QVA_SHELL_WIN_TESTS AND QV_BUILD_TESTS)
  qv_add_test(qva_shell_win_tests SOURCES ${QVA_SHELL_WIN_TESTS} LIBS qva_web)
  target_include_directories(qva_shell_win_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_test(NAME qva_overlay_wine_screenshot
           COMMAND bash ${QVA_SHELL_TESTS}/overlay_screenshot.sh $<TARGET_FILE:qva_shell_win_tests>
                   ${CMAKE_BINARY_DIR}/artifacts)
  set_tests_properties(qva_overlay_wine_screenshot PROPERTIES TIMEOUT 120)
endif()
