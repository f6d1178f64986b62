# Installed data under runtime-data: the head-response sets read by the
# Equalizer APO writer and the room renderer, checked through the program's
# own readers, and the committed data and images checked against the
# development-time scripts that make them.
qva_add_test(qva_installed_data_tests SOURCES installed_data/hrir_sets_test.cpp LIBS qva_eqapo)
if(TARGET qva_installed_data_tests)
  # The Equalizer APO writer's test rig (a backend over a scratch folder).
  target_include_directories(qva_installed_data_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/eqapo)
  set_tests_properties(qva_installed_data_tests PROPERTIES LABELS data)
endif()

# Python and the image tools are development tools: only the native build
# re-runs them, and each check is skipped (exit 77) where its tools are missing.
if(QV_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME qva_hrir_converter_check
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_data/hrir_converter_check.sh)
  set_tests_properties(qva_hrir_converter_check PROPERTIES LABELS "data;e2e" SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME qva_images_check
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_data/images_check.sh)
  set_tests_properties(qva_images_check PROPERTIES LABELS "data;e2e" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
