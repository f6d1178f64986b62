# The uninstaller (qvaudio --uninstall): the texts and decisions are
# portable; the message boxes, process ends, delayed deletion and the hidden
# cmd.exe are Windows calls.
set(QVA_UNINSTALL_SYSLIBS "")
if(WIN32)
  set(QVA_UNINSTALL_SYSLIBS user32 shell32 ole32)
endif()
qva_module(uninstall
  SOURCES
    uninstall.cpp
    uninstall_win.cpp
    uninstall_posix.cpp
  DEPS qva_autostart qva_eqapo qva_platform qva_value qvcore_appwin qvcore_win qvsuite_sys
  SYSLIBS ${QVA_UNINSTALL_SYSLIBS})

qva_add_test(qva_uninstall_tests SOURCES uninstall/uninstall_test.cpp LIBS qva_uninstall)

# The whole run on a temporary install folder under Wine, beside the stub
# tools of the start-with-Windows test.
if(WIN32 AND QV_BUILD_TESTS)
  qva_add_test(qva_uninstall_win_tests SOURCES uninstall/uninstall_win.cpp LIBS qva_uninstall)
  set_target_properties(qva_uninstall_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QVA_STUB_TOOLS_DIR})
  add_dependencies(qva_uninstall_win_tests qva_test_stub_powershell qva_test_stub_schtasks)
endif()

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_uninstall_tests)
