# The notification-area icon: menu model, tooltip and balloon cuts, the
# pending balloon, and the tray window on Windows.
find_package(Threads REQUIRED)
set(QVS_TRAY_SYSLIBS "")
if(WIN32)
  set(QVS_TRAY_SYSLIBS shell32 user32)
endif()
qvs_module(tray DEPS qvsuite_sys Threads::Threads SYSLIBS ${QVS_TRAY_SYSLIBS})
# The Windows test opens the popup menu, which takes the keyboard of the
# whole display: nothing else runs beside it.
if(WIN32 AND TARGET qvsuite_tray_tests)
  set_tests_properties(qvsuite_tray_tests PROPERTIES RUN_SERIAL TRUE)
endif()

qv_add_tsan_test(qvsuite_tray_tests)
