# Windows audio platform: the AudioPlatform interface, the "qva-com" worker
# with its probe cache, endpoint lists and format probes, Equalizer APO
# detection and diagnosis, the demo platform and the shell opener.
find_package(Threads REQUIRED)

set(QVA_PLATFORM_DEPS qva_value qvcore_win qv_json Threads::Threads)
set(QVA_PLATFORM_HAS_INPUT OFF)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/platform_input.cmake)
  list(APPEND QVA_PLATFORM_DEPS qva_platform_input)
  set(QVA_PLATFORM_HAS_INPUT ON)
endif()
set(QVA_PLATFORM_SYSLIBS "")
if(WIN32)
  set(QVA_PLATFORM_SYSLIBS ole32 oleaut32 uuid advapi32 shell32 user32)
endif()

qva_module(platform
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/probe_cache.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/audio_worker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/audio_worker_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/audio_worker_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/endpoints.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/endpoints_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eqapo_registry.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/registry_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eqapo_diag.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/demo_platform.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/windows_platform.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/windows_platform_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/process_starter.cpp
  DEPS ${QVA_PLATFORM_DEPS}
  SYSLIBS ${QVA_PLATFORM_SYSLIBS})
if(QVA_PLATFORM_HAS_INPUT)
  target_compile_definitions(qva_platform PUBLIC QVA_HAVE_PLATFORM_INPUT)
endif()

qv_add_test(qva_platform_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_worker_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_probes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_eqapo_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_demo_test.cpp
  LIBS qva_platform)

# The Windows bodies against the real system (Wine): endpoints, registry,
# diagnosis file, plug-in checks.
qv_platform_sources(QVA_PLATFORM_WIN_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_win.cpp)
if(QVA_PLATFORM_WIN_TESTS AND QV_BUILD_TESTS)
  set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_fixtures)
  add_library(qva_test_fake_vst SHARED ${fixtures}/fake_vst.c)
  add_library(qva_test_plain_dll SHARED ${fixtures}/plain_dll.c)
  add_executable(qva_test_stub_selector ${fixtures}/stub_selector.c)
  foreach(t qva_test_fake_vst qva_test_plain_dll qva_test_stub_selector)
    set_target_properties(${t} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/platform_fixtures)
  endforeach()
  qv_add_test(qva_platform_win_tests SOURCES ${QVA_PLATFORM_WIN_TESTS} LIBS qva_platform)
  add_dependencies(qva_platform_win_tests qva_test_fake_vst qva_test_plain_dll qva_test_stub_selector)
  target_compile_definitions(qva_platform_win_tests PRIVATE
    QVA_PLATFORM_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/platform_fixtures")
endif()
