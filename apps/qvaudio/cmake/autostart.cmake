# Start with Windows: the scheduled task "QV Audio" through PowerShell and
# schtasks (the core library's process runners), for the page, the tray, the
# start-up maintenance and the uninstaller alike.
qva_module(autostart
  SOURCES
    autostart.cpp
    autostart_win.cpp
    autostart_posix.cpp
  DEPS qva_value qvcore_win qvsuite_sys)

qva_add_test(qva_autostart_tests SOURCES autostart/autostart_test.cpp LIBS qva_autostart)

# The real runners under Wine against stub powershell.exe and schtasks.exe
# of ours, put beside the test program where the search looks first.
if(WIN32 AND QV_BUILD_TESTS)
  set(QVA_STUB_TOOLS_DIR ${CMAKE_CURRENT_BINARY_DIR}/stub_tools)
  foreach(tool powershell schtasks)
    add_executable(qva_test_stub_${tool} ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/stub_tool.cpp)
    set_target_properties(qva_test_stub_${tool} PROPERTIES OUTPUT_NAME ${tool}
      RUNTIME_OUTPUT_DIRECTORY ${QVA_STUB_TOOLS_DIR})
  endforeach()
  qva_add_test(qva_autostart_win_tests SOURCES autostart/autostart_win.cpp LIBS qva_autostart)
  set_target_properties(qva_autostart_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QVA_STUB_TOOLS_DIR})
  add_dependencies(qva_autostart_win_tests qva_test_stub_powershell qva_test_stub_schtasks)
endif()

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_autostart_tests)
