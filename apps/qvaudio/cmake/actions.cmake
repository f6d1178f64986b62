# Backend actions: user presets, headphone calibration and preview, the A/B
# switch with the hotkey and push-to-talk bindings, the microphone filters
# (settings, live meters, recordings, self-diagnosis), party state, the
# Equalizer APO shortcuts and start with Windows.
find_package(Threads REQUIRED)

# What the writer of the include file needs of the microphone filters (the
# device choice, the plug-in section, the diagnosis step), on its own so it
# can be used without the handlers.
qva_module(voz_apo
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_apo.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_diag_record.cpp
  DEPS qva_backend qvvoz_shared)

# The start-with-Windows commands belong to the application shell; until it
# provides them a stand-in keeps the switch in memory.
set(QVA_AUTOSTART_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/autostart_stub.cpp)

qva_module(actions
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/actions_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/user_presets.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/calibration.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/bindings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_actions.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_meters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_diag.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/party_actions.cpp
    ${QVA_AUTOSTART_SOURCES}
  DEPS qva_voz_apo qva_backend qva_value qvvoz_shared Threads::Threads)

foreach(part voz presets calibration bindings meters diag party)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/actions_${part}_test.cpp)
    qv_add_test(qva_actions_${part}_tests
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/actions_${part}_test.cpp
      LIBS qva_actions qva_platform)
  endif()
endforeach()
