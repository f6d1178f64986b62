# System helpers: UTF-8 paths and text, the environment, the executable's
# folder, known folders, the compact JSON text reader and writer, and the
# folders the program makes and deletes.
set(QVS_SYS_SYSLIBS "")
if(WIN32)
  set(QVS_SYS_SYSLIBS ole32 shell32 advapi32 user32 bcrypt ntdll)
endif()
qvs_module(sys DEPS qv_json SYSLIBS ${QVS_SYS_SYSLIBS})
