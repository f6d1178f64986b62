# Value core: JSON value rules, lenient reader, document files, log, root
# folder and config.json.
qva_module(value
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/json_value.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/json_reader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/json_file.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/json_file_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/json_file_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/app_log.cpp
  DEPS qvsuite_core qv_json)

qv_platform_sources(qva_value_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_rules_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_reader_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_python_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_file_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_win.cpp)
qv_add_test(qva_value_tests SOURCES ${qva_value_test_sources} LIBS qva_value)

qv_add_bench(qva_value_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/value_bench.cpp LIBS qva_value)
