# Backend core: the shared Backend, the settings documents, server events,
# undo history, effective settings, the state view, settings apply, change
# texts, revert and the microphone-filter settings.
find_package(Threads REQUIRED)
qva_module(backend
  SOURCES
    backend.cpp
    backend_values.cpp
    server_events.cpp
    settings_docs.cpp
    history.cpp
    effective_settings.cpp
    voz_settings.cpp
    spatial_tables.cpp
    change_texts.cpp
    state_view.cpp
    settings_apply.cpp
    history_revert.cpp
    backend_startup.cpp
    eqapo_layout.cpp
  DEPS qva_platform qva_audio qva_value qvvoz_shared Threads::Threads)

set(QVA_BACKEND_TEST_LIBS qva_backend qva_platform)
foreach(part events docs apply history state_view effective)
  qva_add_test(qva_backend_${part}_tests SOURCES backend/backend_${part}_test.cpp LIBS ${QVA_BACKEND_TEST_LIBS})
endforeach()

# The server-event queue under ThreadSanitizer (concurrent pushes, a reader
# waiting for wake-ups).
qv_add_tsan_test(qva_backend_events_tests ARGS --gtest_repeat=3)

# Timed on the program's own audio chain (the include writer), not a fake.
qv_add_bench(qva_backend_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/backend_bench.cpp
  LIBS ${QVA_BACKEND_TEST_LIBS} qva_eqapo qva_test_support)
if(TARGET qva_backend_bench)
  target_compile_definitions(qva_backend_bench PRIVATE QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endif()
