# Party overlay: the panel's layout, look and redraw rule over a text
# measurer (portable), and the GDI+ painter with its layered host window
# (Windows). Start-up's side builds the providers over the Backend.
find_package(Threads REQUIRED)
set(QVA_OVERLAY_SYSLIBS "")
if(WIN32)
  set(QVA_OVERLAY_SYSLIBS gdiplus gdi32 user32)
endif()
qva_module(overlay
  SOURCES
    overlay_layout.cpp
    overlay_paint.cpp
    overlay_start.cpp
    overlay_host_win.cpp
    overlay_host_posix.cpp
  DEPS qva_actions qva_backend qva_value qvsuite_sys Threads::Threads
  SYSLIBS ${QVA_OVERLAY_SYSLIBS})

qva_add_test(qva_overlay_tests
  SOURCES overlay/overlay_layout_test.cpp overlay/overlay_paint_test.cpp
  LIBS qva_overlay qva_platform)

# Its threads (workers, waits, locks) run again under ThreadSanitizer.
qv_add_tsan_test(qva_overlay_tests)
