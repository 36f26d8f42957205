// An empty module: the tests load a copy of it from a folder of their own,
// to have a module whose file lies where they want.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
