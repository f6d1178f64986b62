# Start-up maintenance: shortcuts refreshed once through the installed
# script, a stale start-up task re-pointed, the former version's files
# removed without following links.
qva_module(maintenance
  SOURCES startup_maintenance.cpp
  DEPS qva_autostart qva_eqapo qva_value qvcore_win qvsuite_sys)

qva_add_test(qva_maintenance_tests SOURCES maintenance/maintenance_test.cpp LIBS qva_maintenance)
if(WIN32 AND QV_BUILD_TESTS)
  qva_add_test(qva_maintenance_win_tests SOURCES maintenance/maintenance_win.cpp LIBS qva_maintenance)
endif()

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_maintenance_tests)
