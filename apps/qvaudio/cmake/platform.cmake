# Windows audio platform: the AudioPlatform interface, the "qva-com" worker
# with its probe cache, endpoint lists and format probes, Equalizer APO
# detection and diagnosis, the demo platform, the process starter and the
# shell opener.
find_package(Threads REQUIRED)
set(QVA_PLATFORM_SYSLIBS "")
if(WIN32)
  set(QVA_PLATFORM_SYSLIBS ole32 oleaut32 uuid advapi32 shell32 user32)
endif()

qva_module(platform
  SOURCES
    probe_cache.cpp
    audio_worker.cpp
    audio_worker_win.cpp
    audio_worker_posix.cpp
    endpoints.cpp
    endpoints_win.cpp
    eqapo_registry.cpp
    registry_win.cpp
    eqapo_diag.cpp
    demo_platform.cpp
    process_starter.cpp
  DEPS qva_value qvsuite_sys qvcore_win qv_json Threads::Threads
  SYSLIBS ${QVA_PLATFORM_SYSLIBS})

# The platform's pieces are tested through the real AudioPlatform (the system
# module) over fake seams.
qva_add_test(qva_platform_tests
  SOURCES
    platform/platform_worker_test.cpp
    platform/platform_probes_test.cpp
    platform/platform_eqapo_test.cpp
    platform/platform_demo_test.cpp
  LIBS qva_system)
# The "qva-com" worker, its reply slots and the probe cache under
# ThreadSanitizer (given-up callers, late replies, concurrent diagnoses).
qv_add_tsan_test(qva_platform_tests ARGS --gtest_repeat=3)

# The Windows bodies against the real system (Wine): endpoints, registry,
# diagnosis file, plug-in checks.
if(WIN32 AND QV_BUILD_TESTS)
  set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform/fixtures)
  add_library(qva_test_fake_vst SHARED ${fixtures}/fake_vst.c)
  add_library(qva_test_plain_dll SHARED ${fixtures}/plain_dll.c)
  add_executable(qva_test_stub_selector ${fixtures}/stub_selector.c)
  foreach(t qva_test_fake_vst qva_test_plain_dll qva_test_stub_selector)
    set_target_properties(${t} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/platform_fixtures)
  endforeach()
  qva_add_test(qva_platform_win_tests SOURCES platform/platform_win.cpp LIBS qva_system)
  add_dependencies(qva_platform_win_tests qva_test_fake_vst qva_test_plain_dll qva_test_stub_selector)
  target_compile_definitions(qva_platform_win_tests PRIVATE
    QVA_PLATFORM_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/platform_fixtures")
endif()
