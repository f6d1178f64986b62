# Input: microphone level meter, the microphone plug-in's shared block, global
# hotkeys with their key names, the push-to-talk key and the input thread.
find_package(Threads REQUIRED)
set(QVA_INPUT_SYSLIBS "")
if(WIN32)
  set(QVA_INPUT_SYSLIBS user32 ole32)
endif()
qva_module(input
  SOURCES
    input_thread.cpp
    input_thread_win.cpp
    input_thread_posix.cpp
    mic_meter.cpp
    mic_meter_win.cpp
    mic_meter_posix.cpp
    voz_shm_access.cpp
    voz_shm_access_win.cpp
    voz_shm_access_posix.cpp
    hotkeys.cpp
    hotkeys_win.cpp
    hotkeys_posix.cpp
    ptt.cpp
    ptt_win.cpp
    ptt_posix.cpp
  DEPS qva_platform qva_value qvvoz_shared qv_json Threads::Threads
  SYSLIBS ${QVA_INPUT_SYSLIBS})

qva_add_test(qva_input_tests
  SOURCES
    input/input_keys_test.cpp
    input/input_hotkeys_test.cpp
    input/input_ptt_test.cpp
    input/input_meter_test.cpp
    input/input_voz_test.cpp
  LIBS qva_input)
# The input threads (hotkey registrations, meter runs, push-to-talk) under
# ThreadSanitizer.
qv_add_tsan_test(qva_input_tests)

# The Windows bodies against the real system calls, under Wine (+ Xvfb for
# the hotkeys' window station).
if(WIN32)
  qva_add_test(qva_input_win_tests SOURCES input/input_win.cpp LIBS qva_input)
  # Global hotkeys belong to the whole X display: a program started by another
  # test at the same time may hold the combination this test registers.
  set_tests_properties(qva_input_win_tests PROPERTIES RUN_SERIAL TRUE)
endif()

# CPU cost of the push-to-talk loop and the meter thread (run by hand under
# Wine with apps/qvaudio/bench/input_cpu.sh; not part of the test run).
if(WIN32 AND QV_BUILD_BENCH)
  add_executable(qva_input_cpu_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/input_cpu.cpp)
  target_link_libraries(qva_input_cpu_bench PRIVATE qva_input)
endif()
