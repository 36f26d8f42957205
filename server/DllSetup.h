// The module's entry point and its server registration, over the class table.
//
// DllEntryPoint records the module handle (g_hModuleInstance,
// ModuleInstance.h) and the platform id, turns off thread notifications and
// calls the entries' init routines at load and unload. AMovieDllRegisterServer2 writes (or removes) the COM server keys of
// every entry and registers (or unregisters) the filters among them with the
// filter mapper. Both are defined over g_Templates by the module; the
// functions taking a table do the work.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <string>

#include "ClassFactory.h"
#include "ModuleInstance.h"

// dwPlatformId of GetVersionExA (VER_PLATFORM_WIN32_WINDOWS when unknown),
// recorded at process attach for code that must tell the platforms apart;
// the pages load their resources the same way on every platform and do not
// read it.
extern DWORD g_amPlatform;

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

BOOL EntryPointForTable(const CFactoryTemplate* pTemplates, int cTemplates, HINSTANCE hInstance,
                        ULONG ulReason);

// Registration (bRegister TRUE) writes, for every entry in table order,
// HKCR\CLSID\{clsid} = name and its InprocServer32 = module path with
// ThreadingModel "Both" (replacing whatever was under that key), then
// registers each filter's setup record with the mapper. Unregistration
// unregisters the filters and, if that worked, deletes the CLSID keys. Returns the first failure (Win32 codes as HRESULTs).
HRESULT RegisterTemplates(const CFactoryTemplate* pTemplates, int cTemplates, HMODULE hModule,
                          BOOL bRegister);

// The mapper step of RegisterTemplates with a given mapper: pMapper2 when it
// is not null, else the older pMapper. A filter that is not registered counts
// as unregistered (ERROR_FILE_NOT_FOUND is success).
HRESULT RegisterFilterSetups(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister,
                             IFilterMapper2* pMapper2, IFilterMapper* pMapper);

// The module's full path as the file system has it (wide), however long it
// is: up to kMaxModulePathChars characters, the longest path Windows knows.
constexpr size_t kMaxModulePathChars = 32768;
HRESULT GetModulePathW(HMODULE hModule, std::wstring* pPath);

// The path the registry names the module by: its full path, unless that has
// MAX_PATH characters or more, which COM and the type-library loader do not
// take; then its short form, which names the same file. A module that has
// neither within MAX_PATH cannot be registered: ERROR_FILENAME_EXCED_RANGE.
HRESULT GetRegistryModulePath(HMODULE hModule, std::wstring* pPath);

// "CLSID\{...}", the key of a class under HKEY_CLASSES_ROOT.
std::string ClassKeyName(REFCLSID clsid);
