# Backend core: the shared Backend, the settings documents, server events,
# undo history, effective settings, the state view, settings apply, change
# texts, revert and the microphone-filter settings.
find_package(Threads REQUIRED)
qva_module(backend
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/backend.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/backend_values.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/server_events.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/settings_docs.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/history.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/effective_settings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/voz_settings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/spatial_tables.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/change_texts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/state_view.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/settings_apply.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/history_revert.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/backend_startup.cpp
  DEPS qva_value qva_audio qvvoz_shared Threads::Threads)

set(QVA_BACKEND_TEST_LIBS qva_backend qva_platform)
foreach(part events docs apply history state_view effective)
  qv_add_test(qva_backend_${part}_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/backend_${part}_test.cpp
    LIBS ${QVA_BACKEND_TEST_LIBS})
endforeach()

qv_add_bench(qva_backend_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/backend_bench.cpp
  LIBS ${QVA_BACKEND_TEST_LIBS})
