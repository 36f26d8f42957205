// Registration of the built module with regsvr32 in a prefix that has never
// seen it, read back through the registry, the filter mapper, the device
// enumerator and oleaut32; the registered filter in a real graph; and a
// module whose type library cannot be loaded.
//
// The cases run in the order written: the first one meets the fresh prefix.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <strmif.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "streams.h"

#include "ChildProcess.h"
#include "PXVEgHnc.h"
#include "PXVGuids.h"
#include "ServerTestSupport.h"

namespace {

// The category's GUID is fixed for good: tools and scripts name it.
constexpr char kCategoryText[] = "{C315FEC1-859F-466C-9711-827C34961E78}";
// The mapper's list and the module's own category must both show the filter under this name.
constexpr char kFilterName[] = "VOXA Video Edge Enhance Filter";
// The same path is used under two roots: in HKEY_LOCAL_MACHINE it holds the version values, in
// HKEY_CURRENT_USER the user's settings. Unregistration treats them differently: the first key
// stays without its values, the second goes with all its subkeys.
constexpr char kFilterKey[] = "SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo";

// The GUID is parsed from kCategoryText, so the two forms used by the tests cannot drift apart.
GUID CategoryGuid()
{
    GUID guid = {};
    // The size less one leaves out the terminating zero. The text is plain ASCII, so widening it
    // character by character is exact.
    std::wstring text(kCategoryText, kCategoryText + sizeof(kCategoryText) - 1);
    CLSIDFromString(text.data(), &guid);
    return guid;
}

// A COM class the module serves, with the text expected as the default value of its CLSID key.
struct ClassEntry {
    const CLSID* clsid;
    const char* name;
};
// The filter and its two property pages. The helpers that check, dump or overwrite server keys
// walk this table, so a class added to the module has to be added here to be covered.
const ClassEntry kClasses[] = {
    {&CLSID_PXVZizUzo, "VOXA Video Edge Enhance Filter"},
    {&CLSID_ZizUzoPropertyPage, "VOXA Video Edge Enhance Filter Property Page"},
    {&CLSID_AboutPropertyPage, "About VOXA Video Edge Enhance Filter"},
};

// The text of a GUID has 38 characters with its braces, and the 39th is the terminating zero.
std::wstring GuidTextW(REFGUID guid)
{
    WCHAR szGuid[39];
    StringFromGUID2(guid, szGuid, 39);
    return szGuid;
}

// The path is relative to HKEY_CLASSES_ROOT.
std::string ClassKey(REFCLSID clsid)
{
    return "CLSID\\" + GuidText(clsid);
}

// Each character is cut to a char, which is right for ASCII text only. Module paths with other
// characters have to go through the wide helpers, such as ExpectServerPaths and
// RegisteredTypeLibPathW.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// regsvr32 of the prefix's own architecture, silent; its exit code. One that
// has not ended after a minute (a message box nobody answers) is ended.
DWORD RunRegsvr32(const std::wstring& options, const std::wstring& modulePath,
                  const wchar_t* regsvr32 = L"regsvr32.exe")
{
    // The quotes keep a module path with spaces in one argument.
    std::wstring command = std::wstring(regsvr32) + L" /s " + options + L" \"" + modulePath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // The code -1 stands for a process that did not start and -2 for one that did not end in
        // time. Neither is the 0 that the tests ask for.
        return static_cast<DWORD>(-1);
    }
    DWORD dwExit = static_cast<DWORD>(-2);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &dwExit);
    } else {
        // Termination is only requested here, so the wait that follows gives the process up to ten
        // seconds to be gone before its handles are closed.
        TerminateProcess(process.hProcess, dwExit);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return dwExit;
}

// Without options regsvr32 registers the module. The result is 0 on success.
DWORD Register()
{
    return RunRegsvr32(L"", ModulePath());
}

// The option /u makes regsvr32 call the module's unregistration instead.
DWORD Unregister()
{
    return RunRegsvr32(L"/u", ModulePath());
}

// The values of a device moniker's property bag.
std::string ReadBagString(IPropertyBag* pBag, LPCOLESTR pszName)
{
    VARIANT var;
    VariantInit(&var);
    std::string text;
    // A missing value and one that is not a string both give an empty text.
    if (SUCCEEDED(pBag->Read(pszName, &var, nullptr)) && var.vt == VT_BSTR) text = Narrow(var.bstrVal);
    VariantClear(&var);
    return text;
}

// One entry of a category as its property bag describes it. A merit of -1 means that the bag gave
// no number for it.
struct Device {
    std::string friendlyName;
    std::string clsid;
    LONG merit = -1;
};

// What the system device enumerator lists in a category.
std::vector<Device> DevicesOf(REFGUID category)
{
    std::vector<Device> devices;
    CComRef<ICreateDevEnum> pDevEnum;
    // Without the enumerator the list is simply empty, the same answer as for a category with
    // nothing in it.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                pDevEnum.ReleaseAndGetVoid()))) {
        return devices;
    }
    CComRef<IEnumMoniker> pEnum;
    // For a category without entries the call returns S_FALSE and no enumerator. That is a success
    // code, so the test is for S_OK and not for FAILED.
    if (pDevEnum->CreateClassEnumerator(category, pEnum.ReleaseAndGetAddressOf(), 0) != S_OK || !pEnum) {
        return devices;
    }
    CComRef<IMoniker> pMoniker;
    while (pEnum->Next(1, pMoniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        CComRef<IPropertyBag> pBag;
        // An entry whose bag cannot be opened is left out of the list.
        if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.ReleaseAndGetVoid())))
            continue;
        Device device;
        device.friendlyName = ReadBagString(pBag.Get(), L"FriendlyName");
        device.clsid = ReadBagString(pBag.Get(), L"CLSID");
        VARIANT var;
        VariantInit(&var);
        // Read takes the type set in the variant as the type wanted, so the merit is asked for as
        // a 32-bit integer.
        var.vt = VT_I4;
        if (SUCCEEDED(pBag->Read(L"Merit", &var, nullptr)) && var.vt == VT_I4) device.merit = var.lVal;
        VariantClear(&var);
        devices.push_back(device);
    }
    return devices;
}

// The comparison is of plain text, so clsid needs the braces and the letter case that the registry
// holds.
bool HasDevice(const std::vector<Device>& devices, const std::string& clsid)
{
    for (const Device& d : devices) {
        if (d.clsid == clsid) return true;
    }
    return false;
}

// Whether the filter mapper offers the filter for these input and output
// types at this least merit.
bool MapperOffers(const GUID& major, const GUID& sub, DWORD dwMerit)
{
    CComRef<IFilterMapper2> pMapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                pMapper.ReleaseAndGetVoid()))) {
        return false;
    }
    // One pair of major type and subtype, used for the input and the output pin alike.
    const GUID types[] = {major, sub};
    CComRef<IEnumMoniker> pEnum;
    // The first FALSE turns exact matching off, since the filter is registered for video of any
    // subtype and must answer for a concrete one such as RGB24. The merit is a lower bound:
    // entries below it are not listed.
    if (FAILED(pMapper->EnumMatchingFilters(pEnum.ReleaseAndGetAddressOf(), 0, FALSE, dwMerit, TRUE, 1, types,
                                            nullptr, nullptr, FALSE, TRUE, 1, types, nullptr, nullptr)) ||
        !pEnum) {
        return false;
    }
    CComRef<IMoniker> pMoniker;
    while (pEnum->Next(1, pMoniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        CComRef<IPropertyBag> pBag;
        if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.ReleaseAndGetVoid())))
            continue;
        // Other filters may fit the same types, so the search goes on until this filter's CLSID
        // turns up or the list ends.
        if (ReadBagString(pBag.Get(), L"CLSID") == GuidText(CLSID_PXVZizUzo)) return true;
    }
    return false;
}

// The path under which the type library LIBID 1.0 is registered, or empty.
std::wstring RegisteredTypeLibPathW()
{
    BSTR bstrPath = nullptr;
    // The arguments are version 1.0 and the language 0x409, US English. A library that is not
    // registered makes the call fail, which gives the empty path.
    if (FAILED(QueryPathOfRegTypeLib(LIBID_PXVEgHncLib, 1, 0, 0x409, &bstrPath)) || !bstrPath) return {};
    std::wstring path = bstrPath;
    // The caller owns the BSTR, so it is freed once its text has been copied.
    SysFreeString(bstrPath);
    return path;
}

// For paths in ASCII only, because of Narrow.
std::string RegisteredTypeLibPath()
{
    return Narrow(RegisteredTypeLibPathW());
}

// Leaves settings as a user of the filter would have them, plus subkeys two levels deep, so that
// unregistration has to delete a whole tree. They can be written before anything is registered. A
// failed ASSERT here leaves only this helper, not the test that calls it.
void WriteUserSettings()
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kFilterKey) + "\\Nested\\Deeper").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    RegCloseKey(hKey);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kFilterKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &hKey, nullptr));
    // The value differs from the default of 100, so that a test can tell stored settings from
    // fresh ones.
    const DWORD dwMultiplier = 500;
    RegSetValueExA(hKey, "Multiplier", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwMultiplier), 4);
    RegCloseKey(hKey);
}

// Checks for each class its name, the module path and the threading model, with the value types.
// It reads through the ANSI functions, so modulePath has to be ASCII.
void ExpectServerKeys(const std::string& modulePath)
{
    for (const ClassEntry& c : kClasses) {
        SCOPED_TRACE(c.name);
        const std::string key = ClassKey(*c.clsid);
        // A null value name reads the default value of the key.
        const auto name = ReadValue(HKEY_CLASSES_ROOT, key, nullptr);
        const auto path = ReadValue(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr);
        const auto model = ReadValue(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel");
        // The values are dereferenced below, so a missing one ends the check here. This leaves the
        // helper and skips the classes that remain.
        ASSERT_TRUE(name && path && model);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), name->dwType);
        EXPECT_EQ(c.name, name->Text());
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), path->dwType);
        EXPECT_EQ(modulePath, path->Text());
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), model->dwType);
        EXPECT_EQ("Both", model->Text());
    }
}

// It is enough to look for the CLSID key itself: InprocServer32 lies below it and cannot exist
// without it.
void ExpectNoServerKeys()
{
    for (const ClassEntry& c : kClasses)
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(*c.clsid))) << c.name;
}

// COM is initialised on the test's thread for the whole of each test. As a member of the fixture
// it outlives the interface pointers that a test body holds in locals.
class RegistrationTest : public ::testing::Test {
protected:
    CComInit m_com;
};

// This case has to run first. It is the only one that needs a prefix where nothing was ever
// registered, and the two assertions at its start stop it anywhere else.
TEST_F(RegistrationTest, UnregisteringAModuleNeverRegisteredSucceeds)
{
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_PXVZizUzo))) << "the prefix is not fresh";
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kFilterKey));
    WriteUserSettings();
    EXPECT_EQ(0u, Unregister());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kFilterKey)) << "the user's settings go, with their subkeys";

    // The export is called directly as well, since regsvr32 reports no more than an exit code and
    // S_OK is the result to prove. By now the settings are gone too, so nothing at all is left to
    // remove.
    CServerModule module(ModulePath());
    ASSERT_TRUE(module.Ready());
    EXPECT_EQ(S_OK, module.UnregisterServer());
    ExpectNoServerKeys();
    EXPECT_EQ("", RegisteredTypeLibPath());
}

// The module stays registered at the end of this test, as it does after the next one. Those that
// follow start with a registration of their own and so do not depend on that.
TEST_F(RegistrationTest, RegistrationWritesEveryEntry)
{
    ASSERT_EQ(0u, Register());
    ExpectServerKeys(Narrow(ModulePath()));

    const auto version = ReadValue(HKEY_LOCAL_MACHINE, kFilterKey, "Version");
    const auto number = ReadValue(HKEY_LOCAL_MACHINE, kFilterKey, "VersionNumber");
    ASSERT_TRUE(version && number);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), version->dwType);
    // The data is compared byte for byte, the terminating zero included.
    EXPECT_EQ(std::vector<BYTE>({'R', 'e', 'l', 'e', 'a', 's', 'e', 0}), version->data);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), number->dwType);
    EXPECT_EQ(std::vector<BYTE>({'2', '.', '0', 0}), number->data);

    // The filter registry: video of any subtype in and out, at
    // MERIT_DO_NOT_USE, so that only a search down to that merit finds it.
    EXPECT_TRUE(MapperOffers(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MERIT_DO_NOT_USE));
    // A second subtype shows that the registration is not tied to RGB24.
    EXPECT_TRUE(MapperOffers(MEDIATYPE_Video, MEDIASUBTYPE_RGB8, MERIT_DO_NOT_USE));
    // MERIT_DO_NOT_USE is 0x200000, and a search from 0x200001 upwards already misses the filter.
    EXPECT_FALSE(MapperOffers(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MERIT_DO_NOT_USE + 1));
    EXPECT_FALSE(MapperOffers(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_DO_NOT_USE));
    const std::vector<Device> filters = DevicesOf(CLSID_LegacyAmFilterCategory);
    // The list holds other filters as well, so the name is compared on this filter's entry alone.
    // That the entry exists at all is checked after the loop.
    for (const Device& d : filters) {
        if (d.clsid == GuidText(CLSID_PXVZizUzo)) {
            EXPECT_EQ(kFilterName, d.friendlyName);
        }
    }
    EXPECT_TRUE(HasDevice(filters, GuidText(CLSID_PXVZizUzo)));

    // The category, and the filter in it under its own name.
    const std::vector<Device> categories = DevicesOf(CLSID_ActiveMovieCategories);
    // The category is itself an entry in the category of categories, where its own GUID stands as
    // the CLSID.
    bool bCategory = false;
    for (const Device& d : categories) {
        if (d.clsid != kCategoryText) continue;
        bCategory = true;
        EXPECT_EQ("ZOKA Video Processors", d.friendlyName);
        EXPECT_EQ(static_cast<LONG>(MERIT_DO_NOT_USE), d.merit);
    }
    EXPECT_TRUE(bCategory);
    const std::vector<Device> inCategory = DevicesOf(CategoryGuid());
    // There must be exactly one entry, and the assertion also protects the index 0 below.
    ASSERT_EQ(1u, inCategory.size());
    EXPECT_EQ(kFilterName, inCategory[0].friendlyName);
    EXPECT_EQ(GuidText(CLSID_PXVZizUzo), inCategory[0].clsid);
    // Because the instance name is fixed, a second registration writes to the same key and adds no
    // second entry.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + std::string(kCategoryText) + "\\Instance\\" +
                                                 GuidText(CLSID_PXVZizUzo)))
        << "the instance name is the filter's CLSID text";

    // The type library, under its LIBID 1.0, from the module's own file.
    EXPECT_EQ(Narrow(ModulePath()), RegisteredTypeLibPath());
    CComRef<ITypeLib> pTypeLib;
    // Here the library is really loaded through its registry entries, not only looked up, and it
    // has to describe the filter's interface.
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_PXVEgHncLib, 1, 0, 0x409, pTypeLib.ReleaseAndGetAddressOf()));
    CComRef<ITypeInfo> pInfo;
    EXPECT_EQ(S_OK, pTypeLib->GetTypeInfoOfGuid(IID_IPXVZizUzo, pInfo.ReleaseAndGetAddressOf()));
}

// Every entry the registration makes, as the registry holds it.
std::string RegistrationSnapshot()
{
    // The parts are joined in a fixed order, so two snapshots can be compared as plain text. The
    // user's settings in HKEY_CURRENT_USER are left out, as registration does not make them.
    std::string text;
    for (const ClassEntry& c : kClasses) text += DumpTree(HKEY_CLASSES_ROOT, ClassKey(*c.clsid));
    text += DumpTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + "\\Instance\\" +
                                            GuidText(CLSID_PXVZizUzo));
    text += DumpTree(HKEY_CLASSES_ROOT, "CLSID\\" + std::string(kCategoryText));
    text += DumpTree(HKEY_CLASSES_ROOT,
                     "CLSID\\" + GuidText(CLSID_ActiveMovieCategories) + "\\Instance\\" + kCategoryText);
    text += DumpTree(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(LIBID_PXVEgHncLib));
    // These are the interface keys that registering the type library writes.
    for (const IID* piid : {&IID_IPXVZizUzo, &IID_IPXMCommon1, &IID_IPXMCommon}) {
        text += DumpTree(HKEY_CLASSES_ROOT, "Interface\\" + GuidText(*piid));
    }
    text += DumpTree(HKEY_LOCAL_MACHINE, kFilterKey);
    return text;
}

TEST_F(RegistrationTest, RegisteringTwiceGivesTheSameResult)
{
    // An earlier test may have left the module registered, so the first snapshot is taken only
    // after a registration made here.
    ASSERT_EQ(0u, Register());
    const std::string first = RegistrationSnapshot();
    ASSERT_EQ(0u, Register());
    EXPECT_EQ(first, RegistrationSnapshot());
    EXPECT_EQ(1u, DevicesOf(CategoryGuid()).size());
}

// Creates the key if it is missing, with any levels above it. A null pszName sets the default
// value. The data is written with its terminating zero. A failed ASSERT leaves only this helper.
void SetStringValue(HKEY hRoot, const std::string& key, const char* pszName, const std::string& data)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(hRoot, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr))
        << key;
    RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>(data.size() + 1));
    RegCloseKey(hKey);
}

// What an older registration of the same CLSIDs may have left: the servers in
// another file, values and subkeys this module never writes, the filter in the
// mapper with other pins and merit, its category entry with another merit and
// a value of its own, the type library filed under another file.
void LeaveAnOlderRegistration()
{
    // It is different from the path of the module under test, so an entry that registration fails
    // to replace shows up in the snapshot.
    const std::string elsewhere = "C:\\Old Version\\PXVEgHnc.ax";
    for (const ClassEntry& c : kClasses) {
        SetStringValue(HKEY_CLASSES_ROOT, ClassKey(*c.clsid), nullptr, std::string("Old ") + c.name);
        SetStringValue(HKEY_CLASSES_ROOT, ClassKey(*c.clsid) + "\\InprocServer32", nullptr, elsewhere);
        SetStringValue(HKEY_CLASSES_ROOT, ClassKey(*c.clsid) + "\\InprocServer32", "ThreadingModel",
                       "Apartment");
        // Registration never writes this value or the ToolboxBitmap32 subkey below, so overwriting
        // its own values would leave both behind. The snapshots can only match if the old keys are
        // cleared first.
        SetStringValue(HKEY_CLASSES_ROOT, ClassKey(*c.clsid), "Stale", "left by an older version");
        SetStringValue(HKEY_CLASSES_ROOT, ClassKey(*c.clsid) + "\\ToolboxBitmap32", nullptr,
                       elsewhere + ",1");
    }
    CComRef<IFilterMapper2> pMapper;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                     pMapper.ReleaseAndGetVoid()));
    // The module registers video pins. If these audio pins survived a new registration, the mapper
    // would still offer the filter for PCM audio, which the test checks.
    const REGPINTYPES audio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
    // The structure wants a writable name although it is only read, hence the cast.
    REGFILTERPINS pin = {
        const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio};
    REGFILTER2 rf2 = {};
    // Version 1 tells the mapper that rgPins holds REGFILTERPINS. Version 2 would announce another
    // structure in its place.
    rf2.dwVersion = 1;
    rf2.dwMerit = MERIT_NORMAL;
    rf2.cPins = 1;
    rf2.rgPins = &pin;
    // With a null category the entry goes to the mapper's general one,
    // CLSID_LegacyAmFilterCategory.
    ASSERT_EQ(S_OK, pMapper->RegisterFilter(CLSID_PXVZizUzo, L"Old filter", nullptr, nullptr, nullptr, &rf2));
    const std::wstring instance = GuidTextW(CLSID_PXVZizUzo);
    const GUID category = CategoryGuid();
    // The category gets the merit MERIT_NORMAL, whereas the module gives it MERIT_DO_NOT_USE, so
    // this value has to be replaced as well.
    ASSERT_EQ(S_OK, pMapper->CreateCategory(category, MERIT_NORMAL, L"ZOKA Video Processors"));
    // The instance name is the CLSID text, the one the module uses itself. Both registrations
    // therefore meet in the same key, and the old contents have to make way.
    ASSERT_EQ(S_OK, pMapper->RegisterFilter(CLSID_PXVZizUzo, L"Old filter", nullptr, &category,
                                            instance.c_str(), &rf2));
    SetStringValue(HKEY_CLASSES_ROOT,
                   "CLSID\\" + std::string(kCategoryText) + "\\Instance\\" + GuidText(CLSID_PXVZizUzo),
                   "Stale", "left by an older version");
    const std::string library = "TypeLib\\" + GuidText(LIBID_PXVEgHncLib) + "\\1.0";
    // The subkey of a type library depends on the architecture: a 64-bit test writes win64, a
    // 32-bit one win32.
    SetStringValue(HKEY_CLASSES_ROOT, library + "\\409\\" + (sizeof(void*) == 8 ? "win64" : "win32"), nullptr,
                   elsewhere);
}

// The proof is by comparison: a snapshot of a clean registration, the old entries in its place,
// then a registration over them that must give the very same text.
TEST_F(RegistrationTest, RegisteringOverAnOlderRegistrationGivesAFreshOne)
{
    ASSERT_EQ(0u, Register());
    const std::string fresh = RegistrationSnapshot();
    ASSERT_EQ(0u, Unregister());
    // An ASSERT that fails in the helper ends only the helper. The macro passes the failure on and
    // ends this test too.
    ASSERT_NO_FATAL_FAILURE(LeaveAnOlderRegistration());
    // This makes sure that the old entries really changed something, without which the comparison
    // below would prove nothing.
    ASSERT_NE(fresh, RegistrationSnapshot());
    ASSERT_EQ(0u, Register());
    EXPECT_EQ(fresh, RegistrationSnapshot());
    EXPECT_TRUE(MapperOffers(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MERIT_DO_NOT_USE));
    EXPECT_FALSE(MapperOffers(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_DO_NOT_USE));
    ASSERT_EQ(0u, Unregister());
}

TEST_F(RegistrationTest, UnregistrationRemovesTheEntriesAndTheUserSettings)
{
    ASSERT_EQ(0u, Register());
    // The settings are written after registration, so that what the test finds gone was there
    // right before unregistration.
    WriteUserSettings();
    ASSERT_EQ(0u, Unregister());

    ExpectNoServerKeys();
    // Merit 0 sets no lower bound, so the filter is not merely hidden by its low merit.
    EXPECT_FALSE(MapperOffers(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 0));
    EXPECT_FALSE(HasDevice(DevicesOf(CLSID_LegacyAmFilterCategory), GuidText(CLSID_PXVZizUzo)));
    EXPECT_TRUE(DevicesOf(CategoryGuid()).empty());
    // Only the filter's entry in the category goes. The category itself is expected to remain in
    // the list of categories.
    EXPECT_TRUE(HasDevice(DevicesOf(CLSID_ActiveMovieCategories), kCategoryText)) << "the category stays";
    EXPECT_EQ("", RegisteredTypeLibPath());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(LIBID_PXVEgHncLib)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\" + GuidText(IID_IPXVZizUzo)));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kFilterKey))
        << "the machine-wide key stays, without its values";
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kFilterKey, "Version"));
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kFilterKey, "VersionNumber"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kFilterKey));

    EXPECT_EQ(0u, Unregister()) << "once more, with nothing left to remove";
}

TEST_F(RegistrationTest, TheRegisteredFilterJoinsARealGraph)
{
    ASSERT_EQ(0u, Register());
    {
        // The block around these pointers releases the filter and the graph before the module is
        // unregistered.
        CComRef<IBaseFilter> pFilter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         pFilter.ReleaseAndGetVoid()));
        // The handle is looked up by full path, so a module of the same name from another folder
        // would not do.
        EXPECT_NE(nullptr, GetModuleHandleW(ModulePath().c_str())) << "COM loaded the registered module";
        CComRef<IGraphBuilder> pGraph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         pGraph.ReleaseAndGetVoid()));
        ASSERT_EQ(S_OK, pGraph->AddFilter(pFilter.Get(), L"Edge enhance"));
        CComRef<IBaseFilter> pFound;
        EXPECT_EQ(S_OK, pGraph->FindFilterByName(L"Edge enhance", pFound.ReleaseAndGetAddressOf()));
        // The graph must return the very object that was added, which the equal IBaseFilter
        // pointers show.
        EXPECT_EQ(pFilter.Get(), pFound.Get());
        CComRef<IPin> pPin;
        // FindPin takes the pins' identifiers, which graphs and programs may have stored, so these
        // texts must stay as they are.
        EXPECT_EQ(S_OK, pFilter->FindPin(L"XForm In", pPin.ReleaseAndGetAddressOf()));
        EXPECT_EQ(S_OK, pFilter->FindPin(L"XForm Out", pPin.ReleaseAndGetAddressOf()));
        // The extra references to the pin and the filter are given back before the filter leaves
        // the graph.
        pPin.Reset();
        pFound.Reset();
        EXPECT_EQ(S_OK, pGraph->RemoveFilter(pFilter.Get()));
    }
    ASSERT_EQ(0u, Unregister());
    // Once the entries are gone COM no longer finds the class, even in the process that had used
    // it a moment ago.
    CComRef<IBaseFilter> pFilter;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IBaseFilter, pFilter.ReleaseAndGetVoid()));
}

// A copy of the shipped module in a folder made with the wide functions,
// level by level, in the \\?\ form that takes paths past MAX_PATH.
class CFolderCopy {
public:
    // Makes the folder level by level and copies the module into it. Nothing is reported from
    // here: the caller has to ask Copied() before using Path().
    explicit CFolderCopy(const std::wstring& folder) : m_path(folder + L"\\PXVEgHnc.ax")
    {
        // The search starts behind "C:\". For "C:\Video Filters\Edge Enhance 2" the first level
        // ends at index 16. The second search finds no backslash, and npos makes substr return the
        // whole folder, which is the last level.
        for (size_t end = folder.find(L'\\', 3);; end = folder.find(L'\\', end + 1)) {
            const std::wstring level = folder.substr(0, end);
            // CreateDirectoryW fails for a folder that exists already. Such a level is not noted,
            // so the destructor removes only what was made here.
            if (CreateDirectoryW(Unparsed(level).c_str(), nullptr)) m_levels.push_back(level);
            if (end == std::wstring::npos) break;
        }
        // FALSE allows an existing file of that name to be replaced. If a folder could not be
        // made, the copy fails too and shows it.
        m_bCopied = CopyFileW(ModulePath().c_str(), Unparsed(m_path).c_str(), FALSE) != FALSE;
    }
    ~CFolderCopy()
    {
        // The file goes first and then the folders from the deepest up, because RemoveDirectoryW
        // takes only empty ones.
        DeleteFileW(Unparsed(m_path).c_str());
        for (auto it = m_levels.rbegin(); it != m_levels.rend(); ++it)
            RemoveDirectoryW(Unparsed(*it).c_str());
    }
    // A copied object would delete the same file and folders a second time.
    CFolderCopy(const CFolderCopy&) = delete;
    CFolderCopy& operator=(const CFolderCopy&) = delete;

    bool Copied() const { return m_bCopied; }
    const std::wstring& Path() const { return m_path; }

private:
    // The prefix turns off the parsing of the path, so it has to be absolute, with backslashes and
    // without "." or ".." parts.
    static std::wstring Unparsed(const std::wstring& path) { return L"\\\\?\\" + path; }

    std::wstring m_path;
    // The folders made by this object, the outermost first.
    std::vector<std::wstring> m_levels;
    bool m_bCopied = false;
};

// The wide counterpart of the path check in ExpectServerKeys, for paths that no ANSI text can
// hold. It looks at the path alone, and a missing value shows as "<missing>" in the failure.
void ExpectServerPaths(const std::wstring& modulePath)
{
    for (const ClassEntry& c : kClasses) {
        SCOPED_TRACE(c.name);
        const std::wstring key = L"CLSID\\" + std::wstring(GuidTextW(*c.clsid)) + L"\\InprocServer32";
        EXPECT_EQ(modulePath, ReadStringW(HKEY_CLASSES_ROOT, key, nullptr).value_or(L"<missing>"));
    }
}

// The full path of the module that made the object, as the loader has it.
std::wstring CreatorModulePath(IUnknown* pObject)
{
    HMODULE hModule = nullptr;
    // An object begins with the pointer to its function table, and that table lies inside the
    // module that made the object. The first flag makes the call take this address in place of a
    // name. The second leaves the module's reference count alone, so there is nothing to free
    // afterwards.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(*reinterpret_cast<void* const*>(pObject)), &hModule)) {
        return L"<no module>";
    }
    // A wide path has at most 32767 characters, so this buffer holds it with its zero.
    std::vector<WCHAR> path(32768);
    const DWORD cch = GetModuleFileNameW(hModule, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), cch);
}

// The short 8.3 form of an existing path, or an empty text when there is none to be had.
std::wstring ShortForm(const std::wstring& path)
{
    std::vector<WCHAR> text(path.size() + 1);
    const DWORD cch = GetShortPathNameW(path.c_str(), text.data(), static_cast<DWORD>(text.size()));
    // On success the result is the length without the zero and so less than the buffer size. A
    // buffer that is too small gives the size needed, and a failure gives 0. Both of these end as
    // an empty text.
    return std::wstring(text.data(), cch < text.size() ? cch : 0);
}

// The reverse of ShortForm, with room for the longest path. A path that is in its long form
// already comes back as it is.
std::wstring LongForm(const std::wstring& path)
{
    std::vector<WCHAR> text(32768);
    const DWORD cch = GetLongPathNameW(path.c_str(), text.data(), static_cast<DWORD>(text.size()));
    return std::wstring(text.data(), cch < text.size() ? cch : 0);
}

// Registration from a folder of any name the file system allows writes the
// module's exact path (a path of MAX_PATH characters or more, which COM does
// not take, in its short form), with which COM then finds the module and
// the type library is registered; unregistration takes everything away.
TEST_F(RegistrationTest, AModuleInAnyFolderRegistersItsExactPath)
{
    const struct {
        const char* what;
        std::wstring folder;
    } kFolders[] = {
        // "C:\\Фильтр\\视频": Cyrillic and Chinese, which no one ANSI code
        // page holds together.
        {"a name outside the ANSI code page", L"C:\\\u0424\u0438\u043b\u044c\u0442\u0440\\\u89c6\u9891"},
        {"spaces", L"C:\\Video Filters\\Edge Enhance 2"},
        {"a path past MAX_PATH",
         L"C:\\pxv-long\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b')},
    };
    for (const auto& c : kFolders) {
        SCOPED_TRACE(c.what);
        // The copy lives for one round of the loop, so its destructor removes the file before the
        // next folder is tried.
        CFolderCopy copy(c.folder);
        ASSERT_TRUE(copy.Copied());
        std::wstring registered = copy.Path();
        // Only the third folder gets here: 12 + 150 + 1 + 150 characters and 12 for the file name
        // make 325, while MAX_PATH is 260.
        if (registered.size() >= MAX_PATH) {
            registered = ShortForm(copy.Path());
            ASSERT_LT(registered.size(), size_t(MAX_PATH));
            // The way back to the long path proves that the short form names this very file. It
            // also catches an empty result, which would pass the length check above.
            ASSERT_EQ(copy.Path(), LongForm(registered));
        }
        // The tool gets the full path in every case. Turning it into the short form is the
        // module's own task.
        ASSERT_EQ(0u, RunRegsvr32(L"", copy.Path()));
        ExpectServerPaths(registered);
        EXPECT_EQ(registered, RegisteredTypeLibPathW());
        {
            CComRef<IBaseFilter> pFilter;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                             pFilter.ReleaseAndGetVoid()));
            // The loader may know the module by its short path, so its answer is brought to the
            // long form before it is compared.
            EXPECT_EQ(copy.Path(), LongForm(CreatorModulePath(pFilter.Get())));
        }
        // The filter has been released by now. A delay of 0 makes COM unload the module at once,
        // as a file that is still loaded could not be deleted at the end of the round.
        CoFreeUnusedLibrariesEx(0, 0);
        ASSERT_EQ(0u, RunRegsvr32(L"/u", copy.Path()));
        ExpectNoServerKeys();
        EXPECT_EQ(L"", RegisteredTypeLibPathW());
    }
}

// The multiplier of a new filter made by the registered module (or, when it
// is not registered, by the module's own class object), which saves it
// again when released; -1 when it cannot be had.
LONG NewFilterMultiplier()
{
    CComRef<IPXVZizUzo> pFilter;
    HRESULT hr = CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IPXVZizUzo,
                                  pFilter.ReleaseAndGetVoid());
    CServerModule module(ModulePath());
    // Only a class that is not registered sends the call to the module's own class object. Any
    // other failure of CoCreateInstance is kept and ends in -1.
    if (hr == REGDB_E_CLASSNOTREG && module.Ready()) {
        CComRef<IClassFactory> pFactory;
        hr = module.GetClassObject(CLSID_PXVZizUzo, IID_IClassFactory, pFactory.ReleaseAndGetVoid());
        if (SUCCEEDED(hr))
            hr = pFactory->CreateInstance(nullptr, IID_IPXVZizUzo, pFilter.ReleaseAndGetVoid());
    }
    // This is neither the stored 500 nor the default 100, so a filter that could not be made fails
    // each comparison.
    LONG lMultiplier = -1;
    if (SUCCEEDED(hr)) pFilter->get_Multiplier(&lMultiplier);
    return lMultiplier;
}

// The value as the registry holds it, without a filter in between. It is empty if the value is
// missing or is not a DWORD of four bytes.
std::optional<DWORD> StoredMultiplier()
{
    const auto value = ReadValue(HKEY_CURRENT_USER, kFilterKey, "Multiplier");
    if (!value || value->dwType != REG_DWORD || value->data.size() != 4) return std::nullopt;
    DWORD dw = 0;
    memcpy(&dw, value->data.data(), 4);
    return dw;
}

// Unregistration takes the user's settings away for good: the filters made
// afterwards start from the defaults and store those, never the old values.
TEST_F(RegistrationTest, AfterUnregistrationANewFilterStartsFromTheDefaults)
{
    ASSERT_EQ(0u, Register());
    WriteUserSettings();
    EXPECT_EQ(500, NewFilterMultiplier());
    // The fallback 0 is a number that no step here expects, so a missing value fails the check.
    // The 500 is still there after the filter was released and has saved its settings.
    EXPECT_EQ(500u, StoredMultiplier().value_or(0));

    ASSERT_EQ(0u, Unregister());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kFilterKey));
    // The class is not registered at this point, so the filter comes from the module's own class
    // object.
    EXPECT_EQ(100, NewFilterMultiplier());
    EXPECT_EQ(100u, StoredMultiplier().value_or(0)) << "the released filter stores the defaults";

    ASSERT_EQ(0u, Register());
    // The 100 stored by the filter before is what this one may find. The 500 must not return from
    // anywhere.
    EXPECT_EQ(100, NewFilterMultiplier()) << "registering again brings no old settings back";
    ASSERT_EQ(0u, Unregister());
}

// The filter the registration of this process's architecture names comes
// from modulePath, and the registered type library describes it.
void ExpectRegisteredFilterWorks(const std::wstring& modulePath)
{
    // COM serves an in-process class only from a module of the process's own architecture, so this
    // check covers the architecture of the executable it runs in.
    CComRef<IPXVZizUzo> pFilter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IPXVZizUzo,
                                     pFilter.ReleaseAndGetVoid()));
    // The path is compared exactly as the loader reports it, without a change to its long form.
    EXPECT_EQ(modulePath, CreatorModulePath(pFilter.Get()));
    CComRef<ITypeLib> pTypeLib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_PXVEgHncLib, 1, 0, 0x409, pTypeLib.ReleaseAndGetAddressOf()));
    CComRef<ITypeInfo> pInfo;
    EXPECT_EQ(S_OK, pTypeLib->GetTypeInfoOfGuid(IID_IPXVZizUzo, pInfo.ReleaseAndGetAddressOf()));
}

// Run in the 32-bit executable of the sibling build by the 64-bit test below,
// which names the registered module in PXV_REGISTERED_MODULE.
TEST(RegisteredFilterProbe, TheRegistrationOfThisArchitectureWorks)
{
    wchar_t szModule[MAX_PATH] = {};
    // In an ordinary run the variable is not set, the call returns 0 and the probe is skipped.
    if (!GetEnvironmentVariableW(L"PXV_REGISTERED_MODULE", szModule, MAX_PATH))
        GTEST_SKIP() << "run by RegistrationTest.BothArchitecturesUnregisterOneAtATime";
    CComInit com;
    ExpectRegisteredFilterWorks(szModule);
}

#ifdef PXV_SIBLING_MODULE_PATH
// The registry views of a 64-bit system, each with its own module.
struct View {
    const char* name;
    // The KEY_WOW64_ flag that picks the view. The checks add it to the access rights whenever
    // they open a key.
    REGSAM sam;
    std::wstring module;
    // A full path is needed here, as each architecture has its own regsvr32 under the same file
    // name.
    const wchar_t* regsvr32;
    // The name of the subkey that holds the library's path for this architecture.
    const char* platform;
};

// Empty options register the view's module, and /u unregisters it.
DWORD RegisterIn(const View& view, const std::wstring& options)
{
    return RunRegsvr32(options, view.module, view.regsvr32);
}

// Whether the key can be opened below HKEY_CLASSES_ROOT in the given view.
bool KeyIn(const View& view, const std::string& key)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view.sam, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

// The subkey of version 1.0 that holds the module path. The language stands in it as the
// hexadecimal digits 409.
std::string TypeLibKey(const char* pszPlatform)
{
    return "TypeLib\\" + GuidText(LIBID_PXVEgHncLib) + "\\1.0\\409\\" + pszPlatform;
}

// Everything one module's registration makes in its view, and the interface
// keys both share, there and working.
void ExpectRegistered(const View& view)
{
    SCOPED_TRACE(view.name);
    for (const ClassEntry& c : kClasses) {
        const std::wstring key = L"CLSID\\" + GuidTextW(*c.clsid) + L"\\InprocServer32";
        EXPECT_EQ(view.module, ReadStringW(HKEY_CLASSES_ROOT, key, nullptr, view.sam).value_or(L"<missing>"));
    }
    const std::string typeLibKey = TypeLibKey(view.platform);
    // The key consists of ASCII characters only, so it is widened one by one.
    EXPECT_EQ(view.module, ReadStringW(HKEY_CLASSES_ROOT, std::wstring(typeLibKey.begin(), typeLibKey.end()),
                                       nullptr, view.sam)
                               .value_or(L"<missing>"));
    EXPECT_TRUE(KeyIn(view, "Interface\\" + GuidText(IID_IPXVZizUzo) + "\\TypeLib"));
    HKEY hKey = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFilterKey, 0, KEY_READ | view.sam, &hKey));
    // The handle stays null when the key could not be opened, and then there is nothing to close.
    if (hKey) RegCloseKey(hKey);
}

// Of the type library only the entry of this architecture has to be gone. The key above it may
// still be there for the other module, whose registration stays valid.
void ExpectUnregistered(const View& view)
{
    SCOPED_TRACE(view.name);
    for (const ClassEntry& c : kClasses) EXPECT_FALSE(KeyIn(view, ClassKey(*c.clsid))) << c.name;
    EXPECT_FALSE(KeyIn(view, TypeLibKey(view.platform)));
}

// The interface keys of the type library, which both modules share.
std::string InterfaceKeys()
{
    // An empty text means that none of these keys exists, which the test below relies on after the
    // second unregistration.
    std::string text;
    for (const IID* piid : {&IID_IPXVZizUzo, &IID_IPXMCommon1, &IID_IPXMCommon})
        text += DumpTree(HKEY_CLASSES_ROOT, "Interface\\" + GuidText(*piid));
    return text;
}

// The probe above in the 32-bit test executable of the sibling build.
void ExpectThe32BitFilterWorks(const std::wstring& modulePath)
{
    const std::wstring probe = WindowsPath(PXV_SIBLING_TEST_EXE);
    // The variable tells the probe which module to expect. It is removed right after the run, so
    // that it does not affect later tests.
    SetEnvironmentVariableW(L"PXV_REGISTERED_MODULE", modulePath.c_str());
    const pxv::test::ProgramRun run =
        pxv::test::RunProgram(L"\"" + probe + L"\" --gtest_filter=RegisteredFilterProbe.*");
    SetEnvironmentVariableW(L"PXV_REGISTERED_MODULE", nullptr);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    // The exit code alone is not enough, as googletest also returns 0 when a test is skipped or no
    // test matches the filter. The summary line shows that one test really ran and passed.
    EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test")) << run.output;
}

// Both modules registered in one 64-bit system: unregistering either leaves
// the other's registration whole, the second takes the rest away.
TEST_F(RegistrationTest, BothArchitecturesUnregisterOneAtATime)
{
    const View view32 = {"32-bit", KEY_WOW64_32KEY, WindowsPath(PXV_SIBLING_MODULE_PATH),
                         L"C:\\windows\\syswow64\\regsvr32.exe", "win32"};
    const View view64 = {"64-bit", KEY_WOW64_64KEY, ModulePath(), L"C:\\windows\\system32\\regsvr32.exe",
                         "win64"};
    // The sibling build is optional, so without its module or its test executable the case is
    // skipped and does not fail.
    if (GetFileAttributesW(view32.module.c_str()) == INVALID_FILE_ATTRIBUTES ||
        GetFileAttributesW(WindowsPath(PXV_SIBLING_TEST_EXE).c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "build the 32-bit module and tests too (make x86)";
    // Two rounds, one for each order of unregistration. Every round registers both modules anew
    // and ends with both gone, so the second starts like the first.
    for (const View* pFirst : {&view32, &view64}) {
        const View& first = *pFirst;
        const View& second = pFirst == &view32 ? view64 : view32;
        SCOPED_TRACE(std::string("unregistering the ") + first.name + " module first");
        ASSERT_EQ(0u, RegisterIn(view32, L""));
        ASSERT_EQ(0u, RegisterIn(view64, L""));
        ExpectRegistered(view32);
        ExpectRegistered(view64);
        // Taken while both modules are registered, as the state that the first unregistration must
        // not change.
        const std::string interfaces = InterfaceKeys();

        ASSERT_EQ(0u, RegisterIn(first, L"/u"));
        ExpectUnregistered(first);
        ExpectRegistered(second);
        EXPECT_EQ(interfaces, InterfaceKeys()) << "the interface keys both modules use stay as they were";
        // This test is a 64-bit program and can load only the 64-bit module itself. When the
        // 32-bit one is left, the sibling's executable has to try it.
        if (&second == &view64) {
            ExpectRegisteredFilterWorks(view64.module);
        } else {
            ExpectThe32BitFilterWorks(view32.module);
        }

        ASSERT_EQ(0u, RegisterIn(second, L"/u"));
        ExpectUnregistered(second);
        // With the second module gone nobody needs the library any more, so its whole key must
        // have disappeared, not just the two platform entries.
        EXPECT_FALSE(KeyIn(view64, "TypeLib\\" + GuidText(LIBID_PXVEgHncLib)));
        EXPECT_EQ("", InterfaceKeys());
    }
}
#endif

// A registration tool that calls the exports without initialising COM still
// gets the category entry, and unregistration still takes it away.
void CallWithoutCom(HRESULT (CServerModule::*pfn)() const, HRESULT* phr)
{
    // The thread loads the module for itself and does not initialise COM before it calls the
    // export.
    CServerModule module(ModulePath());
    *phr = module.Ready() ? (module.*pfn)() : E_FAIL;
}

TEST_F(RegistrationTest, TheCategoryIsFilledWithoutComOnTheCallersThread)
{
    HRESULT hr = E_FAIL;
    // The member pointer picks the export to call. The join comes before hr is read and keeps the
    // pointer to it valid.
    std::thread(CallWithoutCom, &CServerModule::RegisterServer, &hr).join();
    EXPECT_EQ(S_OK, hr);
    // The result is read on the test's own thread, where the fixture has COM ready.
    EXPECT_EQ(1u, DevicesOf(CategoryGuid()).size());
    ExpectServerKeys(Narrow(ModulePath()));

    // The result is set back to a failure, so that the S_OK of the registration cannot pass for
    // that of the unregistration.
    hr = E_FAIL;
    std::thread(CallWithoutCom, &CServerModule::UnregisterServer, &hr).join();
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(DevicesOf(CategoryGuid()).empty());
    ExpectNoServerKeys();
}

// Catches the message boxes of the calling thread once their dialog is set
// up, records them and closes them before they are shown, as a user pressing
// OK would.
struct ShownMessage {
    std::string caption;
    std::string text;
};
// A hook procedure gets no argument of the caller's choice, so it passes its findings on through
// this list. The hook is set for the test's thread alone and runs there, so no lock is needed.
std::vector<ShownMessage> g_messages;
// The hook in force, which the procedure hands on to CallNextHookEx.
HHOOK g_hHook = nullptr;

LRESULT CALLBACK CloseMessageBoxes(int nCode, WPARAM wParam, LPARAM lParam)
{
    const auto* pMessage = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    // This kind of hook runs after the window has handled its message. Once WM_INITDIALOG has been
    // handled, the caption and the text are in place, while the box is not yet on the screen.
    if (nCode == HC_ACTION && pMessage->message == WM_INITDIALOG) {
        char szClass[32] = {};
        GetClassNameA(pMessage->hwnd, szClass, sizeof(szClass));
        // This is the window class of the system's dialogs, message boxes among them.
        if (std::string(szClass) == "#32770") {
            ShownMessage message;
            char szText[2048] = {};
            GetWindowTextA(pMessage->hwnd, szText, sizeof(szText));
            message.caption = szText;
            // Emptied so that a failed read below records no text instead of repeating the
            // caption.
            szText[0] = '\0';
            // In a message box the control with this number holds the text.
            GetDlgItemTextA(pMessage->hwnd, 0xFFFF, szText, sizeof(szText));
            message.text = szText;
            g_messages.push_back(message);
            // Without this the box would wait for a click that no one makes, and RegisterServer
            // would not return.
            EndDialog(pMessage->hwnd, IDOK);
        }
    }
    // Every message is passed on, whether or not it belonged to a message box.
    return CallNextHookEx(g_hHook, nCode, wParam, lParam);
}

// A copy of the module without type library in a folder whose name makes
// the module path cchPath characters long.
class CModuleCopy {
public:
    // Builds the path below the temporary folder. The length is not guaranteed, for instance if
    // the temporary folder is long already, so the caller has to check both Copied() and the size
    // of Path().
    explicit CModuleCopy(size_t cchPath)
    {
        WCHAR szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        m_root = std::wstring(szTemp) + L"pxvsrv";
        const std::wstring file = L"\\PXVEgHncNoTypeLib.ax";
        std::wstring folder = m_root;
        CreateDirectoryW(folder.c_str(), nullptr);
        // Folders of up to 200 characters until the path has its length.
        while (folder.size() + file.size() < cchPath) {
            // The file name with its backslash takes 21 characters, and the 1 is for the new
            // folder's backslash. With a root of 30 and a goal of 400, the first part is min(200,
            // 348) = 200 and the folder reaches 231. The second part is 147, the folder reaches
            // 379, and 379 + 21 = 400.
            const size_t cchPart = std::min<size_t>(200, cchPath - folder.size() - file.size() - 1);
            // When a single character is missing, it would go to the backslash and leave the
            // folder without a name. The path then stays one short, which the test notices by its
            // size.
            if (cchPart == 0) break;
            folder += L"\\" + std::wstring(cchPart, L'd');
            m_folders.push_back(folder);
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        m_path = folder + file;
        m_bCopied = CopyFileW(NoTypeLibModulePath().c_str(), m_path.c_str(), FALSE) != FALSE;
    }
    ~CModuleCopy()
    {
        // The file goes first, then the folders from the deepest up, and the root last, since only
        // empty folders can be removed.
        DeleteFileW(m_path.c_str());
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) RemoveDirectoryW(it->c_str());
        RemoveDirectoryW(m_root.c_str());
    }
    // A copied object would remove the same files and folders a second time.
    CModuleCopy(const CModuleCopy&) = delete;
    CModuleCopy& operator=(const CModuleCopy&) = delete;

    bool Copied() const { return m_bCopied; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_root;
    // The folders below m_root, the outermost first.
    std::vector<std::wstring> m_folders;
    std::wstring m_path;
    bool m_bCopied = false;
};

TEST_F(RegistrationTest, AModuleWithoutTypeLibraryRegistersAndSaysSo)
{
    const std::string prefix = "Failed to register type library: ";
    // A path the message holds whole, one that makes it one character too
    // long for its 260-character buffer, and one longer than MAX_PATH, which
    // registration names by its short form.
    for (size_t cchPath : {size_t(60), size_t(260 - prefix.size()), size_t(400)}) {
        SCOPED_TRACE(cchPath);
        CModuleCopy copy(cchPath);
        ASSERT_TRUE(copy.Copied());
        // The cases below depend on the exact length, so a path that came out shorter or longer
        // ends the test here.
        ASSERT_EQ(cchPath, copy.Path().size());
        // The path that both the message and the registry are expected to show.
        const std::string path =
            Narrow(copy.Path().size() >= MAX_PATH ? ShortForm(copy.Path()) : copy.Path());
        CServerModule module(copy.Path());
        ASSERT_TRUE(module.Ready());

        g_messages.clear();
        // The hook covers the current thread only, so RegisterServer has to be called on this
        // thread for its message box to be caught.
        g_hHook = SetWindowsHookExA(WH_CALLWNDPROCRET, CloseMessageBoxes, nullptr, GetCurrentThreadId());
        ASSERT_NE(nullptr, g_hHook);
        const HRESULT hr = module.RegisterServer();
        // The hook is removed before anything is checked, so a failing assertion cannot leave it
        // in place for later tests.
        UnhookWindowsHookEx(g_hHook);

        EXPECT_EQ(S_OK, hr) << "the server and filter entries decide the result";
        // One box and no more, and the assertion also protects the index 0 below.
        ASSERT_EQ(1u, g_messages.size());
        EXPECT_EQ("Error", g_messages[0].caption);
        const std::string& text = g_messages[0].text;
        EXPECT_LE(text.size(), 259u);
        // The prefix has 33 characters. A path of 60 gives 93 and is shown whole. A path of 227
        // gives 260, one more than fits, and is shortened. For the path of 400 the length of its
        // short form decides.
        if (prefix.size() + path.size() <= 259) {
            EXPECT_EQ(prefix + path, text);
        } else {
            // A shortened message still has to show where the module lies and what it is called,
            // so the first and last 40 characters of the path are compared.
            EXPECT_EQ(0u, text.rfind(prefix + path.substr(0, 40), 0)) << text;
            EXPECT_EQ(path.substr(path.size() - 40), text.substr(text.size() - 40)) << text;
        }
        // The missing library must not cost any of the other entries: server keys, category and
        // version values are all there.
        ExpectServerKeys(path);
        EXPECT_EQ(1u, DevicesOf(CategoryGuid()).size());
        EXPECT_EQ("", RegisteredTypeLibPath());
        EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kFilterKey, "Version"));

        // Unregistration has to succeed as well, although no type library was ever registered for
        // this module.
        EXPECT_EQ(S_OK, module.UnregisterServer());
        ExpectNoServerKeys();
    }
}

}  // namespace
