# Local web service and program shell: our HTTP/1.1 server over a socket
# seam, the routes with the token check, the event stream, the external link
# whitelist, the command line, start-up and the quit sequence.
find_package(Threads REQUIRED)
set(QVA_WEB_SYSLIBS "")
if(WIN32)
  set(QVA_WEB_SYSLIBS ws2_32 bcrypt shell32)
endif()
qva_module(web
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/net_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/net_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/http_server.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/event_stream.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/routes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/link_target.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/session_token.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/session_token_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/session_token_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/command_line.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/quit.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/app_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/app_main_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/app_main_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/program_wiring.cpp
  DEPS qva_manual qva_product qva_eqapo qva_actions qva_backend qva_platform qva_platform_input qva_value qvsuite_core qv_json Threads::Threads
  SYSLIBS ${QVA_WEB_SYSLIBS})

qv_add_test(qva_web_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/web_http_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/web_routes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/web_stream_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/web_shell_test.cpp
  LIBS qva_web)

# The Windows program under Wine, reached from Linux curl: --version, a demo
# start, and the hand-over of a second normal start.
if(CMAKE_CROSSCOMPILING AND QV_BUILD_TESTS)
  add_test(NAME qva_web_wine_program
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/extra-tests.d/web.sh --wine $<TARGET_FILE:qvaudio>)
  set_tests_properties(qva_web_wine_program PROPERTIES TIMEOUT 300)
endif()
