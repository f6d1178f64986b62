# Equalizer APO output: the apply routine, the include file, plug-in copies
# and the removal of the integration; the real AudioChain of the program.
qva_module(eqapo
  SOURCES
    eqapo_fs_win.cpp
    eqapo_fs_posix.cpp
    plugin_deploy.cpp
    include_file.cpp
    eqapo_apply.cpp
    eqapo_chain.cpp
  DEPS qva_backend qva_voz_apo qva_audio qva_platform qva_value qvdyn_shared qvvoz_shared qvu_sha)

qva_add_test(qva_eqapo_tests
  SOURCES
    eqapo/eqapo_include_test.cpp
    eqapo/eqapo_deploy_test.cpp
    eqapo/eqapo_apply_test.cpp
    eqapo/eqapo_win.cpp
  LIBS qva_eqapo)

qv_add_bench(qva_eqapo_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/eqapo_bench.cpp
  LIBS qva_eqapo qva_test_support)
if(TARGET qva_eqapo_bench)
  target_compile_definitions(qva_eqapo_bench PRIVATE QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endif()
