# Network client of the core library: one GET over WinHTTP (plain HTTP to
# the loopback interface in the Linux stand-in).
set(QVCORE_WEB_SYSLIBS "")
if(WIN32)
  set(QVCORE_WEB_SYSLIBS winhttp)
endif()
qvcore_module(web
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/web/http_client.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/web/http_client_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/web/http_client_posix.cpp
  DEPS qvsuite_sys
  SYSLIBS ${QVCORE_WEB_SYSLIBS})

file(GLOB QVCORE_WEB_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/*_test_win.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/*_test_posix.cpp)
qv_platform_sources(QVCORE_WEB_TESTS ${QVCORE_WEB_TESTS})
set(QVCORE_WEB_TEST_LIBS qvcore_web)
if(WIN32)
  list(APPEND QVCORE_WEB_TEST_LIBS crypt32)  # the test trusts its own certificate
endif()
qv_add_test(qvcore_web_tests SOURCES ${QVCORE_WEB_TESTS} LIBS ${QVCORE_WEB_TEST_LIBS})

# The WinHTTP body against loopback TLS servers made by the test (Python ssl).
if(CMAKE_CROSSCOMPILING AND QV_BUILD_TESTS)
  add_test(NAME qvcore_web_wine_tls
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/tls_wine.sh $<TARGET_FILE:qvcore_web_tests>)
  set_tests_properties(qvcore_web_wine_tls PROPERTIES TIMEOUT 300)
endif()

qv_add_tsan_test(qvcore_web_tests)
