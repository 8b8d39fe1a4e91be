// The module's entry point in a Windows build. The static objects (locks, the
// trace facility) are built by the runtime before this runs; on other
// platforms the loader does that and nothing else is needed.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}
