/* An ordinary library without the plug-in export. */
__declspec(dllexport) int plain_dll_answer(void) { return 42; }
