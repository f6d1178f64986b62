# Windows system pieces of the core library: process runners, browser and
# process discovery.
find_package(Threads REQUIRED)
set(QVCORE_WIN_SYSLIBS "")
if(WIN32)
  set(QVCORE_WIN_SYSLIBS shell32 ole32 advapi32 user32 ntdll)
endif()
qvcore_module(win
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/win/process_run.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/win/process_run_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/win/process_run_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/win/discovery.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/win/discovery_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/win/discovery_posix.cpp
  DEPS qvsuite_sys Threads::Threads
  SYSLIBS ${QVCORE_WIN_SYSLIBS})

file(GLOB QVCORE_WIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/*_test_win.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/*_test_posix.cpp)
qv_platform_sources(QVCORE_WIN_TESTS ${QVCORE_WIN_TESTS})
qv_add_test(qvcore_win_tests SOURCES ${QVCORE_WIN_TESTS} LIBS qvcore_win qv_test_files)
if(QV_BUILD_TESTS)
  add_executable(qvcore_test_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/run_child.cpp)
  target_link_libraries(qvcore_test_child PRIVATE qvcore_win)
  add_dependencies(qvcore_win_tests qvcore_test_child)
endif()

qv_add_tsan_test(qvcore_win_tests)
