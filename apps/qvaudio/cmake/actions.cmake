# Backend actions: user presets, headphone calibration and preview, the A/B
# switch with the hotkey and push-to-talk bindings, the microphone filters
# (settings, live meters, recordings, self-diagnosis), party state, the
# Equalizer APO shortcuts and start with Windows.
find_package(Threads REQUIRED)

qva_module(actions
  SOURCES
    actions_text.cpp
    user_presets.cpp
    calibration.cpp
    bindings.cpp
    voz_actions.cpp
    voz_meters.cpp
    voz_diag.cpp
    party_actions.cpp
    eqapo_actions.cpp
    autostart_actions.cpp
  DEPS qva_autostart qva_voz_apo qva_backend qva_input qva_audio qva_value qvvoz_shared Threads::Threads)

foreach(part voz presets calibration bindings meters diag party)
  qva_add_test(qva_actions_${part}_tests SOURCES actions/actions_${part}_test.cpp LIBS qva_actions qva_platform)
endforeach()

# The microphone diagnosis thread, with requests polling and applying beside
# it, under ThreadSanitizer.
qv_add_tsan_test(qva_actions_diag_tests ARGS --gtest_filter=*Thread* --gtest_repeat=3)
