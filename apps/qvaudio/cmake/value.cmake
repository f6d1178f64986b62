# Value core: JSON value rules, lenient reader, document files, log, root
# folder and config.json.
qva_module(value
  SOURCES
    json_value.cpp
    json_reader.cpp
    json_file.cpp
    json_file_win.cpp
    json_file_posix.cpp
    app_log.cpp
  DEPS qvsuite_sys qv_json)

qva_add_test(qva_value_tests
  SOURCES
    value/value_rules_test.cpp
    value/value_reader_test.cpp
    value/value_python_test.cpp
    value/value_file_test.cpp
    value/value_win.cpp
  LIBS qva_value)

# The lenient reader and the writers behind it under libFuzzer (fuzz tree):
# nothing crashes or trips a sanitizer and every round trip holds.
qv_add_fuzz(qva_value_reader_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/value/fuzz/value_reader_fuzz.cpp
  LIBS qva_value
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/value/fuzz/seeds
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/tests/value/fuzz/json.dict)

qv_add_bench(qva_value_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/value_bench.cpp LIBS qva_value)
