# The updater: the update state and status, the signed check, the actions of
# /api/update with the installation thread, and the apply step.
find_package(Threads REQUIRED)
set(QVA_UPDATE_WIN_DEPS "")
if(WIN32)
  set(QVA_UPDATE_WIN_DEPS qvcore_win)
endif()
qva_module(update
  SOURCES
    update_state.cpp
    update_check.cpp
    update_actions.cpp
    apply_step.cpp
    apply_step_posix.cpp
    apply_step_win.cpp
  DEPS qva_backend qva_manual qva_web qva_party_activity qva_value qvcore_web qvu_lib qvu_sha qvu_ed25519 qvu_zip
       qvsuite_sys qv_json ${QVA_UPDATE_WIN_DEPS} Threads::Threads)

qva_add_test(qva_update_tests
  SOURCES
    update/update_state_test.cpp
    update/update_flow_test_posix.cpp
    update/apply_step_test.cpp
    update/apply_step_test_win.cpp
    update/apply_step_test_posix.cpp
  LIBS qva_update)
if(TARGET qva_update_tests)
  target_compile_definitions(qva_update_tests PRIVATE
    QVA_UPDATE_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/tests/update/update_fixture.py")
endif()
if(TARGET qva_update_tests AND WIN32)
  # A stub in place of the installed program, and the program itself, for
  # the real apply step and its relaunch.
  add_executable(qva_update_relaunch_stub ${CMAKE_CURRENT_SOURCE_DIR}/tests/update/relaunch_stub_win.cpp)
  add_dependencies(qva_update_tests qva_update_relaunch_stub qvaudio)
  target_link_libraries(qva_update_tests PRIVATE shell32)
  target_compile_definitions(qva_update_tests PRIVATE
    QVA_RELAUNCH_STUB="$<TARGET_FILE:qva_update_relaunch_stub>"
    QVA_PROGRAM_EXE="$<TARGET_FILE:qvaudio>")
endif()
if(QV_BUILD_TESTS AND WIN32)
  # The flow under Wine against the fixture's loopback server, which the
  # wrapper script starts on Linux (one Windows program, one ctest test).
  add_executable(qva_update_flow_wine_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/update/update_flow_wine_test_win.cpp)
  target_link_libraries(qva_update_flow_wine_tests PRIVATE qva_update qva_test_support GTest::gtest_main GTest::gtest)
  add_test(NAME qva_update_flow_wine_tests
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/update/update_flow_wine.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/update/update_fixture.py $<TARGET_FILE:qva_update_flow_wine_tests>)
  set_tests_properties(qva_update_flow_wine_tests PROPERTIES TIMEOUT 120)
endif()

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_update_tests)
