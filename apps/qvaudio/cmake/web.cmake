# Local web service: our HTTP/1.1 server over a socket seam, the routes with
# the token check, the event stream, the external link whitelist and the
# session token.
find_package(Threads REQUIRED)
set(QVA_WEB_SYSLIBS "")
if(WIN32)
  set(QVA_WEB_SYSLIBS ws2_32 bcrypt shell32)
endif()
qva_module(web
  SOURCES
    net_posix.cpp
    net_win.cpp
    http_server.cpp
    event_stream.cpp
    routes.cpp
    link_target.cpp
    session_token.cpp
    session_token_posix.cpp
    session_token_win.cpp
  DEPS qva_product qva_backend qva_input qva_value qvsuite_sys qv_json Threads::Threads
  SYSLIBS ${QVA_WEB_SYSLIBS})

qva_add_test(qva_web_tests
  SOURCES
    web/web_http_test.cpp
    web/web_routes_test.cpp
    web/web_stream_test.cpp
    web/web_links_test.cpp
  LIBS qva_web)

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_web_tests)
