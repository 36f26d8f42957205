// The registration steps on their own, against the real Wine registry and
// filter mappers: registry trees, version values, the type-library message,
// the filter step with either mapper, and the module path.
#include <gtest/gtest.h>

#include <windows.h>
#include <strmif.h>

#include <algorithm>
#include <string>
#include <thread>

#include "streams.h"

#include "ClassFactory.h"
#include "DllSetup.h"
#include "GuardedBuffer.h"
#include "Registration.h"
#include "ServerTestSupport.h"

namespace {

// The DeleteKeyTree tests build their keys below this one in HKEY_CURRENT_USER and delete it as
// their last step, so that no test meets the keys of another.
constexpr char kTestRoot[] = "Software\\PXVServerTests";

// Creates the key one level at a time (the registry's ANSI functions limit
// the length of a whole path, not only of each name) with a value in each.
LONG CreateKey(HKEY hRoot, const std::string& key)
{
    // The caller owns hRoot, so every close below first checks that the handle is not hRoot
    // itself.
    HKEY hParent = hRoot;
    LONG lResult = ERROR_SUCCESS;
    size_t start = 0;
    // One pass per name. For "a\b", of size 3, start is 0, then 2, then 4, which is past the size
    // and ends the loop.
    while (lResult == ERROR_SUCCESS && start <= key.size()) {
        // Without a further backslash find returns npos, and the minimum turns that into the end
        // of the key, so the last name is taken as well.
        const size_t end = std::min(key.find('\\', start), key.size());
        HKEY hKey = nullptr;
        lResult = RegCreateKeyExA(hParent, key.substr(start, end - start).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
        // The parent is closed before the result is looked at, so a failed creation leaves no
        // handle open either.
        if (hParent != hRoot) RegCloseKey(hParent);
        if (lResult != ERROR_SUCCESS) return lResult;
        const char data[] = "x";
        // The size counts the terminating zero, as REG_SZ data does. The value makes each level a
        // key with contents, which a deletion has to cope with.
        RegSetValueExA(hKey, "value", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data));
        hParent = hKey;
        start = end + 1;
    }
    // The handle of the deepest level is still open when the loop ends.
    if (hParent != hRoot) RegCloseKey(hParent);
    return lResult;
}

TEST(DeleteKeyTreeTest, RemovesAWholeTreeAndKeepsItsParent)
{
    const std::string tree = std::string(kTestRoot) + "\\Tree";
    // Several siblings, three levels, values everywhere, and a subkey name of
    // the longest length a key name may have (255 characters).
    const std::string longName(255, 'k');
    // With the 255-character name the last path has 291 characters, which is why CreateKey goes
    // down level by level instead of passing the whole path.
    for (const std::string& key : {tree + "\\a\\a1\\a11", tree + "\\a\\a2", tree + "\\b", tree + "\\c\\c1",
                                   tree + "\\" + longName + "\\deeper"}) {
        ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_CURRENT_USER, key)) << key;
    }
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_CURRENT_USER, tree.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, tree));
    // The deletion must stop at the key it was given: the parent, created on the way by CreateKey,
    // is still there.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kTestRoot));
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_CURRENT_USER, kTestRoot));
}

TEST(DeleteKeyTreeTest, AMissingKeyIsReportedAndChangesNothing)
{
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_CURRENT_USER, std::string(kTestRoot) + "\\Keep"));
    // The parent exists and only the last name does not, so the error is about the key to delete
    // and not about the way to it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, DeleteKeyTree(HKEY_CURRENT_USER, "Software\\PXVServerTests\\Missing"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::string(kTestRoot) + "\\Keep"));
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_CURRENT_USER, kTestRoot));
}

TEST(VersionValuesTest, WrittenAsStringsAndDeletedWithoutTheKey)
{
    // The key lies in HKEY_LOCAL_MACHINE, unlike those of the tree tests, and nothing here creates
    // it first: WriteVersionValues has to do so.
    const std::string key = "SOFTWARE\\PXVServerTests\\Versions";
    EXPECT_EQ(0, WriteVersionValues(key.c_str()));
    const auto version = ReadValue(HKEY_LOCAL_MACHINE, key, "Version");
    const auto number = ReadValue(HKEY_LOCAL_MACHINE, key, "VersionNumber");
    ASSERT_TRUE(version && number);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), version->dwType);
    // The raw bytes are compared, so a missing or doubled terminating zero would show.
    EXPECT_EQ(std::vector<BYTE>({'R', 'e', 'l', 'e', 'a', 's', 'e', 0}), version->data);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), number->dwType);
    EXPECT_EQ(std::vector<BYTE>({'2', '.', '0', 0}), number->data);

    // Only the two values go. The key stays, and the test has to remove it itself at its end.
    EXPECT_EQ(0, DeleteVersionValues(key.c_str()));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, key, "Version"));
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, key, "VersionNumber"));
    EXPECT_EQ(0, DeleteVersionValues("SOFTWARE\\PXVServerTests\\Missing")) << "a missing key is no error";
    // Deleting values from a missing key must not create that key on the way.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\PXVServerTests\\Missing"));
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\PXVServerTests"));
}

// These are 33 characters. A message buffer of 260 holds 259 and the zero, so a path of up to 226
// characters fits whole and one of 227 does not.
const std::string kPrefix = "Failed to register type library: ";

// A path of exactly cch characters that ends in the module's file name.
std::wstring PathOfLength(size_t cch)
{
    // Head and file name take 3 + 12 = 15 characters, and a shorter length gets a plain run of 'p'
    // instead. For 20 the loop adds five letters, which gives "C:\defgh\PXVEgHnc.ax". The letters
    // follow the position, so that a cut a few characters off shows in a comparison.
    const std::wstring head = L"C:\\";
    const std::wstring tail = L"\\PXVEgHnc.ax";
    if (cch < head.size() + tail.size()) return std::wstring(cch, L'p');
    std::wstring path = head;
    while (path.size() + tail.size() < cch) path += static_cast<wchar_t>(L'a' + path.size() % 26);
    return path + tail;
}

TEST(TypeLibMessageTest, ShortPathsAreShownWhole)
{
    for (size_t cch : {size_t(0), size_t(1), size_t(20), size_t(259 - kPrefix.size())}) {
        SCOPED_TRACE(cch);
        const std::wstring path = cch == 0 ? std::wstring() : PathOfLength(cch);
        pxv::test::GuardedBuffer buffer(kTypeLibMessageChars);  // a write past its end faults
        // The filler makes a forgotten terminating zero visible: the text read back would run on
        // into '#'.
        buffer.Fill('#');
        FormatTypeLibMessage(path.c_str(), buffer.chars(), kTypeLibMessageChars);
        EXPECT_EQ(kPrefix + std::string(path.begin(), path.end()), std::string(buffer.chars()));
    }
}

TEST(TypeLibMessageTest, LongPathsKeepTheirStartAndFileNameWithinTheBuffer)
{
    // The first length, 227, is the shortest path that no longer fits, as 33 + 227 = 260 leaves no
    // room for the zero.
    for (size_t cch : {size_t(260 - kPrefix.size()), size_t(260), size_t(600), size_t(32767)}) {
        SCOPED_TRACE(cch);
        const std::wstring wide = PathOfLength(cch);
        const std::string path(wide.begin(), wide.end());
        pxv::test::GuardedBuffer buffer(kTypeLibMessageChars);  // a write past its end faults
        buffer.Fill('#');
        FormatTypeLibMessage(wide.c_str(), buffer.chars(), kTypeLibMessageChars);
        const std::string text(buffer.chars());
        // A shortened message uses the buffer to the full: 259 characters and the terminating
        // zero.
        EXPECT_EQ(kTypeLibMessageChars - 1, text.size());
        // With a start position of 0, rfind looks for the text at the very beginning only.
        EXPECT_EQ(0u, text.rfind(kPrefix + path.substr(0, 40), 0));
        EXPECT_NE(std::string::npos, text.find("..."));
        // The last 40 characters hold the file name with its backslash, 12 characters, and the 28
        // before it.
        EXPECT_EQ(path.substr(path.size() - 40), text.substr(text.size() - 40));
    }
}

TEST(TypeLibMessageTest, SmallBuffersAndNoPath)
{
    // In these sizes there is no room for a shortened path, so only the prefix is expected, cut
    // where needed: size 1 gives an empty text, size 10 gives "Failed to", and size 36 holds the
    // 33 characters of the prefix whole.
    for (size_t cch : {size_t(1), size_t(10), size_t(kPrefix.size() + 3)}) {
        SCOPED_TRACE(cch);
        pxv::test::GuardedBuffer buffer(cch);  // a write past its end faults
        buffer.Fill('#');
        FormatTypeLibMessage(L"C:\\x\\PXVEgHnc.ax", buffer.chars(), cch);
        EXPECT_EQ(kPrefix.substr(0, cch - 1), std::string(buffer.chars()));
    }
    pxv::test::GuardedBuffer buffer(kTypeLibMessageChars);  // a write past its end faults
    buffer.Fill('#');
    FormatTypeLibMessage(nullptr, buffer.chars(), kTypeLibMessageChars);
    EXPECT_EQ(kPrefix, std::string(buffer.chars()));
    FormatTypeLibMessage(L"C:\\x.ax", nullptr, kTypeLibMessageChars);  // nothing to write to
}

// {9C7B1E35-4A2D-4C6F-8E91-3B5A7D2C6F10}: a filter of the test's own.
constexpr CLSID kTestFilter = {0x9c7b1e35, 0x4a2d, 0x4c6f, {0x8e, 0x91, 0x3b, 0x5a, 0x7d, 0x2c, 0x6f, 0x10}};
// The pin names are arrays and not literals because the setup structure takes them as pointers to
// writable text.
WCHAR g_wszIn[] = L"In";
WCHAR g_wszOut[] = L"Out";
const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
// The second flag marks an output pin: it is FALSE for "In" and TRUE for "Out". Both pins take
// RGB24 video only, the type the two mapper queries below ask for.
const AMOVIESETUP_PIN kPins[] = {
    {g_wszIn, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Out", 1, kTypes},
    {g_wszOut, FALSE, TRUE, FALSE, FALSE, nullptr, L"In", 1, kTypes},
};
// The count of 2 has to match kPins, since the pins are handed over as a bare pointer.
const AMOVIESETUP_FILTER kSetup = {&kTestFilter, L"PXV server test filter", MERIT_NORMAL, 2, kPins};
// The table needs a creation function, but these tests register the filter without making one, so
// it returns nothing.
CUnknown* WINAPI CreateNothing(LPUNKNOWN, HRESULT*)
{
    return nullptr;
}
// The first entry has no setup data, like a property page, and the filter step has to pass over it
// and still succeed. The tests give the table's size as 2.
const CFactoryTemplate kTable[] = {
    {L"page without setup", &CLSID_NULL, CreateNothing, nullptr, nullptr},
    {L"PXV server test filter", &kTestFilter, CreateNothing, nullptr, &kSetup},
};

// Whether the older mapper lists kTestFilter for RGB24 video in and out.
bool ListedByMapper(IFilterMapper* pMapper)
{
    CComRef<IEnumRegFilters> pEnum;
    // A merit of 0 sets no lower bound. Both an input and an output pin are asked for, each with
    // video and RGB24.
    if (FAILED(pMapper->EnumMatchingFilters(pEnum.ReleaseAndGetAddressOf(), 0, TRUE, MEDIATYPE_Video,
                                            MEDIASUBTYPE_RGB24, FALSE, TRUE, MEDIATYPE_Video,
                                            MEDIASUBTYPE_RGB24)) ||
        !pEnum) {
        return false;
    }
    bool bFound = false;
    REGFILTER* pFilter = nullptr;
    ULONG cFetched = 0;
    // Next hands over each REGFILTER as task memory that the caller has to free, whether it
    // matches or not.
    while (pEnum->Next(1, &pFilter, &cFetched) == S_OK && cFetched == 1) {
        if (pFilter->Clsid == kTestFilter) bFound = true;
        CoTaskMemFree(pFilter);
    }
    return bFound;
}

// Whether the filter mapper lists kTestFilter for RGB24 video in and out.
bool ListedByMapper2(IFilterMapper2* pMapper)
{
    const GUID types[] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
    CComRef<IEnumMoniker> pEnum;
    // The first TRUE asks for an exact match, so a pin registered for any subtype would not count.
    // The count of 1 means one pair of major type and subtype, not one GUID.
    if (FAILED(pMapper->EnumMatchingFilters(pEnum.ReleaseAndGetAddressOf(), 0, TRUE, 0, TRUE, 1, types,
                                            nullptr, nullptr, FALSE, TRUE, 1, types, nullptr, nullptr)) ||
        !pEnum) {
        return false;
    }
    bool bFound = false;
    CComRef<IMoniker> pMoniker;
    while (pEnum->Next(1, pMoniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        CComRef<IPropertyBag> pBag;
        if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.ReleaseAndGetVoid())))
            continue;
        VARIANT var;
        VariantInit(&var);
        // The bag holds the CLSID as text. It is parsed before the comparison, so the letter case
        // of the text plays no part.
        if (SUCCEEDED(pBag->Read(L"CLSID", &var, nullptr)) && var.vt == VT_BSTR) {
            CLSID clsid = {};
            if (SUCCEEDED(CLSIDFromString(var.bstrVal, &clsid)) && clsid == kTestFilter) bFound = true;
        }
        // This frees the string in var before the next round initialises it anew.
        VariantClear(&var);
    }
    return bFound;
}

TEST(FilterStepTest, RegistersAndUnregistersWithTheFilterMapper)
{
    // It is declared before the mapper so that it outlives it: locals are destroyed in reverse
    // order.
    CComInit com;
    CComRef<IFilterMapper2> pMapper;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                     pMapper.ReleaseAndGetVoid()));
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, FALSE, pMapper.Get(), nullptr)) << "never registered";
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, TRUE, pMapper.Get(), nullptr));
    EXPECT_TRUE(ListedByMapper2(pMapper.Get()));
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, TRUE, pMapper.Get(), nullptr)) << "again over itself";
    EXPECT_TRUE(ListedByMapper2(pMapper.Get()));
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, FALSE, pMapper.Get(), nullptr));
    EXPECT_FALSE(ListedByMapper2(pMapper.Get()));
    // With neither mapper there is nothing to register with, which is an error and not a silent
    // success.
    EXPECT_EQ(E_POINTER, RegisterFilterSetups(kTable, 2, TRUE, nullptr, nullptr));
}

TEST(FilterStepTest, TheOlderMapperServesWhenThereIsNoOther)
{
    CComInit com;
    CComRef<IFilterMapper> pMapper;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                     pMapper.ReleaseAndGetVoid()));
    // A null first mapper makes the step turn to the second one. The results must match those of
    // the newer mapper in the test above.
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, FALSE, nullptr, pMapper.Get())) << "never registered";
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, TRUE, nullptr, pMapper.Get()));
    EXPECT_TRUE(ListedByMapper(pMapper.Get()));
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, TRUE, nullptr, pMapper.Get())) << "again over itself";
    EXPECT_EQ(S_OK, RegisterFilterSetups(kTable, 2, FALSE, nullptr, pMapper.Get()));
    EXPECT_FALSE(ListedByMapper(pMapper.Get()));
}

// The category step needs COM on the thread; the module's exports provide it
// (see the registration tests), the step alone does not.
void RegisterInCategoryWithoutCom(HRESULT* phr)
{
    *phr = RegisterInCategory(kTestFilter, L"PXV server test filter");
}

TEST(CategoryStepTest, FailsWithoutComOnTheThread)
{
    // It starts as a success, so a step that never wrote its result would fail the test.
    HRESULT hr = S_OK;
    // COM is initialised per thread, so a new thread is certain to start without it. The join
    // comes before hr is read and keeps the pointer to it valid.
    std::thread(RegisterInCategoryWithoutCom, &hr).join();
    EXPECT_EQ(CO_E_NOTINITIALIZED, hr);
}

TEST(ModulePathTest, TheFullPathOfTheModule)
{
    WCHAR szPath[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, szPath, MAX_PATH));
    std::wstring path;
    // A null module stands for the running executable, as it does for GetModuleFileNameW, which
    // supplies the expected path.
    ASSERT_EQ(S_OK, GetModulePathW(nullptr, &path));
    EXPECT_EQ(std::wstring(szPath), path);
    EXPECT_EQ(E_POINTER, GetModulePathW(nullptr, nullptr));
    EXPECT_EQ("CLSID\\{9C7B1E35-4A2D-4C6F-8E91-3B5A7D2C6F10}", ClassKeyName(kTestFilter));
}

}  // namespace
