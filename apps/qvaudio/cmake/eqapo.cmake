# Equalizer APO output: the apply routine, the include file, plug-in copies
# and the removal of the integration; the real AudioChain of the program.
qva_module(eqapo
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/sha1.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eqapo_fs_win.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eqapo_fs_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/plugin_deploy.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/include_file.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eqapo_apply.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eqapo_chain.cpp
  DEPS qva_backend qva_voz_apo qva_audio qva_platform qva_value qvdyn_shared qvvoz_shared)

qv_platform_sources(QVA_EQAPO_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/eqapo_include_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/eqapo_deploy_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/eqapo_apply_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/eqapo_win.cpp)
qv_add_test(qva_eqapo_tests SOURCES ${QVA_EQAPO_TEST_SOURCES} LIBS qva_eqapo)

qv_add_bench(qva_eqapo_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/eqapo_bench.cpp
  LIBS qva_eqapo)
if(TARGET qva_eqapo_bench)
  target_compile_definitions(qva_eqapo_bench PRIVATE QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endif()
