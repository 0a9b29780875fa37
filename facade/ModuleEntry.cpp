// The module's one export, and the hook that runs when the module is loaded.
#include "IYQReplay.h"
#include "facade/KYqReplay.h"
#include "platform/System.h"

#if defined(_WIN32)
#define YQ_EXPORT __declspec(dllexport)
#else
#define YQ_EXPORT __attribute__((visibility("default")))
#endif

extern "C" YQ_EXPORT IYQReplay* YQ_CDECL CreateYqReplayInterface(void) {
    return yq::GetReplay();
}

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) yq::platform::OnModuleLoad(instance);
    return TRUE;
}
#endif
