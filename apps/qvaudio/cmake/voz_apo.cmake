# What the writer of the include file needs of the microphone filters (the
# device choice, the plug-in section, the diagnosis record), on its own so it
# can be used without the handlers.
qva_module(voz_apo
  SOURCES
    voz_apo.cpp
    voz_diag_record.cpp
  DEPS qva_backend qva_platform qva_value qvvoz_shared)
