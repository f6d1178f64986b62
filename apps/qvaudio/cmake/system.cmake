# The real AudioPlatform of the program: the platform's audio, registry and
# shell seams and the input records (meter, hotkeys, push-to-talk key, the
# microphone plug-in's shared block) behind one object. It sits above both so
# that neither of them needs the other's records.
qva_module(system
  SOURCES
    windows_platform.cpp
    windows_platform_win.cpp
  DEPS qva_platform qva_input qva_value)
