# The program shell and composition root: the command line, start-up, the
# wiring of every module's handlers into the routes, the quit sequence and
# main(). The only module that knows all the others.
find_package(Threads REQUIRED)
qva_module(app
  SOURCES
    command_line.cpp
    quit.cpp
    app_main.cpp
    app_main_posix.cpp
    app_main_win.cpp
    program_wiring.cpp
  DEPS qva_web qva_manual qva_eqapo qva_actions qva_uninstall qva_maintenance qva_backend qva_overlay qva_shell
       qva_party_activity qva_system qva_platform qva_input qva_update qva_value qvsuite_sys qvsuite_tray
       qvcore_appwin qvcore_win
       qv_json Threads::Threads)

add_executable(qvaudio ${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp)
target_link_libraries(qvaudio PRIVATE qva_app)
if(WIN32)
  # Windows GUI program: no console window of its own.
  target_link_options(qvaudio PRIVATE -mwindows)
endif()

# Command line, port search and the start-up and quit pieces that can run
# inside a test.
qva_add_test(qva_app_tests SOURCES app/app_shell_test.cpp LIBS qva_app)

# The built program from outside (tests/app/program_e2e.sh): natively the
# demo program through curl (label e2e) and its page in headless Chromium
# (label browser); in the cross build the Windows program under Wine, reached
# from Linux curl: --version, a demo start, and the hand-over of a second
# normal start (label e2e).
set(QVA_E2E_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tests/app/program_e2e.sh)
if(QV_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
  add_test(NAME qva_program_e2e_wine COMMAND bash ${QVA_E2E_SCRIPT} --wine $<TARGET_FILE:qvaudio>)
  set_tests_properties(qva_program_e2e_wine PROPERTIES LABELS e2e TIMEOUT 300)
elseif(QV_BUILD_TESTS)
  add_test(NAME qva_program_e2e COMMAND bash ${QVA_E2E_SCRIPT} $<TARGET_FILE:qvaudio>)
  set_tests_properties(qva_program_e2e PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT QV_WEB_SKIP_BROWSER=1)
  add_test(NAME qva_program_browser COMMAND bash ${QVA_E2E_SCRIPT} --browser $<TARGET_FILE:qvaudio>)
  set_tests_properties(qva_program_browser PROPERTIES LABELS browser TIMEOUT 600)
endif()

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_app_tests)
