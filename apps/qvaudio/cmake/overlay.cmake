# Party overlay: the panel's layout, look and redraw rule over a text
# measurer (portable), and the GDI+ painter with its layered host window
# (Windows). Start-up's side builds the providers over the Backend.
find_package(Threads REQUIRED)
set(QVA_OVERLAY_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/overlay)
set(QVA_OVERLAY_SYSLIBS "")
if(WIN32)
  set(QVA_OVERLAY_SYSLIBS gdiplus gdi32 user32)
endif()
qva_module(overlay
  SOURCES
    ${QVA_OVERLAY_DIR}/overlay_layout.cpp
    ${QVA_OVERLAY_DIR}/overlay_paint.cpp
    ${QVA_OVERLAY_DIR}/overlay_start.cpp
    ${QVA_OVERLAY_DIR}/overlay_host_win.cpp
    ${QVA_OVERLAY_DIR}/overlay_host_posix.cpp
  DEPS qva_actions qva_backend qva_value qvsuite_core Threads::Threads
  SYSLIBS ${QVA_OVERLAY_SYSLIBS})
target_include_directories(qva_overlay PUBLIC ${QVA_OVERLAY_DIR})

set(QVA_OVERLAY_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay)
qv_add_test(qva_overlay_tests
  SOURCES ${QVA_OVERLAY_TESTS}/overlay_layout_test.cpp ${QVA_OVERLAY_TESTS}/overlay_paint_test.cpp
  LIBS qva_overlay qva_platform)
target_include_directories(qva_overlay_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
