# Audio maths: presets, EQ bands and curve, WAV files, FFT, room rendering.
find_package(Threads REQUIRED)
qva_module(audio
  SOURCES
    presets.cpp
    eq.cpp
    fft.cpp
    wav.cpp
    audio_io.cpp
    room.cpp
  DEPS qva_value qv_plugin_dsp Threads::Threads)

# One test program per part; the oracles under tests/audio/oracles run with
# Debian's /usr/bin/python3 in the native build only.
foreach(part fft wav presets eq room)
  qva_add_test(qva_audio_${part}_tests SOURCES audio/audio_${part}_test.cpp LIBS qva_audio)
endforeach()

# The room render's workers share one context and each keeps its own FFT
# plans: the render and FFT tests under ThreadSanitizer.
qv_add_tsan_test(qva_audio_room_tests ARGS --gtest_brief=1)
qv_add_tsan_test(qva_audio_fft_tests ARGS --gtest_brief=1)

# FFTW is the benchmark's reference only; the program never links it.
if(QV_BUILD_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_library(QVA_FFTW3_LIB fftw3 REQUIRED)
  qv_add_bench(qva_audio_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/audio_bench.cpp
    LIBS qva_audio ${QVA_FFTW3_LIB})
endif()
