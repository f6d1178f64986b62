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
  DEPS qva_web qva_eqapo qva_actions qva_backend qva_system qva_platform qva_input qva_value qvsuite_sys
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

# The Windows program under Wine, reached from Linux curl: --version, a demo
# start, and the hand-over of a second normal start.
if(CMAKE_CROSSCOMPILING AND QV_BUILD_TESTS)
  add_test(NAME qva_web_wine_program
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/extra-tests.d/web.sh --wine $<TARGET_FILE:qvaudio>)
  set_tests_properties(qva_web_wine_program PROPERTIES TIMEOUT 300)
endif()
