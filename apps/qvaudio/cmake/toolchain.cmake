# Checks that the toolchain gives what the value rules depend on.
qva_add_test(qva_toolchain_tests SOURCES toolchain/toolchain_test.cpp LIBS qv_json)
