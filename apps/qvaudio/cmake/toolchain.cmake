# Checks that the toolchain gives what the value rules depend on.
qv_add_test(qva_toolchain_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/toolchain_test.cpp LIBS qv_json)
