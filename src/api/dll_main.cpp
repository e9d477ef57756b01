// The load and unload notification of docseal.dll. The library keeps no state, so there is
// nothing to set up or tear down, for processes or threads alike.
#ifdef _WIN32

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#endif  // _WIN32
