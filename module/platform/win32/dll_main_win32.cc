// The library's load hook. Process attach and detach succeed and do nothing
// else: the module-wide objects are built and destroyed by the language
// runtime around this call.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
