# The user manual: markup renderer, loader and labels, the printable page and
# the PDF export through a headless Chromium-family browser.
set(QVA_MANUAL_SYSLIBS "")
if(WIN32)
  set(QVA_MANUAL_SYSLIBS shell32 ole32)
endif()
qva_module(manual
  SOURCES
    manual_text.cpp
    manual_markup.cpp
    manual_loader.cpp
    manual_page.cpp
    manual_pdf.cpp
    manual_pdf_posix.cpp
    manual_pdf_win.cpp
  DEPS qva_product qva_value qvsuite_sys qvcore_win qv_json
  SYSLIBS ${QVA_MANUAL_SYSLIBS})

qva_add_test(qva_manual_tests
  SOURCES
    manual/manual_markup_test.cpp
    manual/manual_loader_test.cpp
    manual/manual_page_test.cpp
    manual/manual_pdf_test.cpp
  LIBS qva_manual)
if(TARGET qva_manual_tests)
  target_compile_definitions(qva_manual_tests PRIVATE QV_RUNTIME_DATA="${PROJECT_SOURCE_DIR}/runtime-data")
endif()

if(NOT CMAKE_CROSSCOMPILING AND QV_BUILD_TESTS)
  # Random markup through the renderer; every output checked by xmllint.
  qva_add_test(qva_manual_fuzz SOURCES manual/manual_fuzz_test.cpp LIBS qva_manual)
  set_tests_properties(qva_manual_fuzz PROPERTIES LABELS fuzz)
  # The real page printed by Debian's Chromium through the running routes,
  # and a screenshot kept as an artifact (build/native/artifacts).
  qva_add_test(qva_manual_browser
    SOURCES manual/manual_browser_test.cpp manual/posix_test_runner.cpp
    LIBS qva_app qva_web qva_manual qva_backend qva_platform qva_value)
  target_compile_definitions(qva_manual_browser PRIVATE QV_RUNTIME_DATA="${PROJECT_SOURCE_DIR}/runtime-data"
                                                        QV_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
  set_tests_properties(qva_manual_browser PROPERTIES LABELS "browser;e2e")
endif()

# The renderer under libFuzzer (fuzz tree): well-nested output of its own
# elements and attributes for any input, inputs as long as an update document
# may be, and 2 s for each (the renderer needs milliseconds for 100 KB; a
# rule that rescans from each opener takes seconds).
qv_add_fuzz(qva_manual_render_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/manual/fuzz/manual_render_fuzz.cpp
  LIBS qva_manual
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/manual/fuzz/seeds
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/tests/manual/fuzz/markup.dict
  MAX_LEN 262144
  TIMEOUT 2)

# Under Wine: a stub msedge.exe of ours at Edge's installation path.
if(WIN32 AND QV_BUILD_TESTS)
  add_executable(qva_test_stub_msedge ${CMAKE_CURRENT_SOURCE_DIR}/tests/manual/stub_msedge.c)
  target_link_options(qva_test_stub_msedge PRIVATE -municode)
  qva_add_test(qva_manual_win_tests SOURCES manual/manual_pdf_win_test.cpp LIBS qva_manual)
  add_dependencies(qva_manual_win_tests qva_test_stub_msedge)
  target_compile_definitions(qva_manual_win_tests PRIVATE QVA_STUB_MSEDGE="$<TARGET_FILE:qva_test_stub_msedge>")
endif()

qv_add_bench(qva_manual_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/manual_bench.cpp LIBS qva_manual)

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_manual_tests)
