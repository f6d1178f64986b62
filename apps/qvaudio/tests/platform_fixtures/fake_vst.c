/* A library that looks like a plug-in to the file check: it exports
   VSTPluginMain (never called). */
__declspec(dllexport) void* VSTPluginMain(void* host) { (void)host; return 0; }
