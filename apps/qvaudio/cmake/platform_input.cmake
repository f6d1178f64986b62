# Platform input: microphone level meter, the microphone plug-in's shared
# block, global hotkeys with their key names, and the push-to-talk key.
find_package(Threads REQUIRED)
set(QVA_PLATFORM_INPUT_SYSLIBS "")
if(WIN32)
  set(QVA_PLATFORM_INPUT_SYSLIBS user32 ole32)
endif()
qva_module(platform_input
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/input_thread.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/input_thread_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/input_thread_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/mic_meter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/mic_meter_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/mic_meter_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_shm_access.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_shm_access_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_shm_access_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/hotkeys.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/hotkeys_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/hotkeys_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ptt.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ptt_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ptt_posix.cpp
  DEPS qva_value qvvoz_shared qv_json Threads::Threads
  SYSLIBS ${QVA_PLATFORM_INPUT_SYSLIBS})
if(WIN32)
  # The meter's capture stream uses the Core Audio COM helpers of the
  # platform module (a cycle between two static libraries, which CMake
  # resolves on the link line).
  target_link_libraries(qva_platform_input PUBLIC qva_platform)
endif()

qv_add_test(qva_input_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/input_keys_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/input_hotkeys_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/input_ptt_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/input_meter_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/input_voz_test.cpp
  LIBS qva_platform_input)

# The Windows bodies against the real system calls, under Wine (+ Xvfb for
# the hotkeys' window station).
qv_platform_sources(QVA_INPUT_WIN_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/input_win.cpp)
if(QVA_INPUT_WIN_TESTS)
  qv_add_test(qva_input_win_tests SOURCES ${QVA_INPUT_WIN_TESTS} LIBS qva_platform_input)
endif()

# CPU cost of the push-to-talk loop and the meter thread (run by hand under
# Wine with apps/qvaudio/bench/input_cpu.sh; not part of the test run).
if(WIN32 AND QV_BUILD_BENCH)
  add_executable(qva_input_cpu_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/input_cpu.cpp)
  target_link_libraries(qva_input_cpu_bench PRIVATE qva_platform_input)
endif()
