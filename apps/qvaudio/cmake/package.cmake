# The installation as a user gets it. Every build lays out a folder like the
# installed one, qvaudio-root/ in the build tree (the program, dsp/ with the
# plug-ins built here, ui/, manual/, hrir/, scripts/, the licences), from
# which the native demo runs (scripts/run-demo.sh). The Windows build also
# packs that folder as the update package QVAudio_v<version>.zip in the build
# tree (scripts/make-package.sh), in the layout the updater installs.

# The update-signing public key (64 hexadecimal digits) shipped as
# clave_actualizaciones.pub beside the program; none when empty.
set(QV_UPDATE_PUBLIC_KEY "" CACHE STRING "Public update key shipped with the program (64 hex digits)")
if(QV_UPDATE_PUBLIC_KEY AND NOT QV_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "QV_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${QV_UPDATE_PUBLIC_KEY}" qva_key_length)
if(QV_UPDATE_PUBLIC_KEY AND NOT qva_key_length EQUAL 64)
  message(FATAL_ERROR "QV_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()

# A change of the key lays the folder out again.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qvaudio-root.key CONTENT "${QV_UPDATE_PUBLIC_KEY}\n")

# The version and build date of the package's name and entries come from the
# program's own constants.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/value/product.h qva_version_line REGEX "kAppVersion = \"")
string(REGEX REPLACE ".*kAppVersion = \"([^\"]+)\".*" "\\1" QVA_VERSION "${qva_version_line}")
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/value/product.h qva_date_line REGEX "kBuildDate = \"")
string(REGEX REPLACE ".*kBuildDate = \"([^\"]+)\".*" "\\1" QVA_BUILD_DATE "${qva_date_line}")
if(NOT QVA_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$" OR NOT QVA_BUILD_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
  message(FATAL_ERROR "The program's version or build date was not found in src/value/product.h")
endif()

set(QVA_ROOT_DIR ${CMAKE_BINARY_DIR}/qvaudio-root)
set(QVA_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/QVAudio_v${QVA_VERSION}.zip)
file(GLOB_RECURSE qva_runtime_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime-data/*)
list(FILTER qva_runtime_files EXCLUDE REGEX "/runtime-data/data/")

# What a Windows user installs carries no debug information; the native demo
# keeps it for the sanitizers' reports.
set(qva_strip "")
if(WIN32 AND CMAKE_STRIP)
  set(qva_strip ${CMAKE_STRIP})
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/qvaudio-root.stamp
  COMMAND ${CMAKE_COMMAND} -E env QV_STRIP=${qva_strip} bash ${PROJECT_SOURCE_DIR}/scripts/assemble-root.sh ${QVA_ROOT_DIR}
          $<TARGET_FILE:qvaudio> $<TARGET_FILE:qvdyn> $<TARGET_FILE:qvvoz> "${QV_UPDATE_PUBLIC_KEY}"
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/qvaudio-root.stamp
  DEPENDS qvaudio qvdyn qvvoz ${qva_runtime_files} ${CMAKE_BINARY_DIR}/qvaudio-root.key ${PROJECT_SOURCE_DIR}/scripts/assemble-root.sh
  COMMENT "Laying out the installation folder qvaudio-root"
  VERBATIM)
add_custom_target(qva_root ALL DEPENDS ${CMAKE_BINARY_DIR}/qvaudio-root.stamp)

# Unpacks a package with the updater's own reader and compares it with a
# folder, file by file.
add_executable(qva_package_check ${CMAKE_CURRENT_SOURCE_DIR}/package/package_check.cpp)
target_link_libraries(qva_package_check PRIVATE qvu_zip qvsuite_sys)

if(WIN32)
  add_custom_command(
    OUTPUT ${QVA_PACKAGE_ZIP}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/zip-package.py ${QVA_ROOT_DIR} ${QVA_PACKAGE_ZIP}
            ${QVA_BUILD_DATE}
    DEPENDS ${CMAKE_BINARY_DIR}/qvaudio-root.stamp ${PROJECT_SOURCE_DIR}/scripts/zip-package.py
    COMMENT "Packing QVAudio_v${QVA_VERSION}.zip"
    VERBATIM)
  add_custom_target(qva_package ALL DEPENDS ${QVA_PACKAGE_ZIP})
endif()

# The demo started on the laid-out folder: spatial audio on an 8-channel
# output and the microphone filters on give every section of the include
# file, the head set, the room and the plug-in copies (label e2e).
if(QV_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME qva_installed_root_e2e
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/app/installed_root_e2e.sh ${QVA_ROOT_DIR}
                   $<TARGET_FILE:qvvst_run>)
  set_tests_properties(qva_installed_root_e2e PROPERTIES LABELS e2e TIMEOUT 300)
endif()

# The package read back by the Windows build of the updater's reader, under
# Wine, and by unzip -t.
if(QV_BUILD_TESTS AND WIN32)
  add_test(NAME qva_package_check COMMAND qva_package_check ${QVA_PACKAGE_ZIP} ${QVA_ROOT_DIR}
                                          ${CMAKE_BINARY_DIR}/package-check/QVAudio)
  set_tests_properties(qva_package_check PROPERTIES LABELS e2e TIMEOUT 120)
  if(NOT CMAKE_HOST_WIN32)
    add_test(NAME qva_package_unzip COMMAND unzip -tq ${QVA_PACKAGE_ZIP})
    set_tests_properties(qva_package_unzip PROPERTIES LABELS e2e TIMEOUT 60)
  endif()
endif()

# The package installed under Wine beside a fake Equalizer APO, in a Wine
# prefix of its own (tests/app/package_wine_e2e.sh).
# The uninstaller's confirmation and final message are answered by a small
# program of ours, as a user would click them.
if(QV_BUILD_TESTS AND WIN32 AND NOT CMAKE_HOST_WIN32)
  add_executable(qva_test_answer_box ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/answer_box_win.cpp)
  target_link_options(qva_test_answer_box PRIVATE -municode)
  target_link_libraries(qva_test_answer_box PRIVATE user32)
  add_test(NAME qva_package_wine_e2e
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/app/package_wine_e2e.sh ${QVA_PACKAGE_ZIP}
                   $<TARGET_FILE:qvvst_run> ${CMAKE_BINARY_DIR}/package-e2e $<TARGET_FILE:qva_test_answer_box>)
  set_tests_properties(qva_package_wine_e2e PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
endif()
