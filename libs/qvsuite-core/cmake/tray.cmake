# The notification-area icon: menu model, tooltip and balloon cuts, the
# pending balloon, and the tray window on Windows.
find_package(Threads REQUIRED)
set(QVS_TRAY_SYSLIBS "")
if(WIN32)
  set(QVS_TRAY_SYSLIBS shell32 user32)
endif()
qvs_module(tray DEPS qvsuite_sys Threads::Threads SYSLIBS ${QVS_TRAY_SYSLIBS})
