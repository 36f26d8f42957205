// The help lookup against the real registry and file system of the tests'
// prefix: the machine's help path setting, folders of help files of the
// tests' own, and a module folder of their choosing. What would open a
// viewer or a browser is recorded instead; message boxes are recorded and
// closed.
#include <gtest/gtest.h>

#include <windows.h>
#include <htmlhelp.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HelpLookup.h"
#include "FilterTestSupport.h"
#include "UiTestSupport.h"

namespace {

using pxv::test::ShellCall;

// The file constants below are this name with its blanks dropped, so a lookup for it tries exactly
// those files.
constexpr char kName[] = "VOXA Video Edge Enhance Filter";
constexpr char kPage[] = "Filters\\VOXAVideoEdgeEnhanceFilter.htm";
constexpr char kUiPage[] = "Filters\\VOXAVideoEdgeEnhanceFilter_UI.htm";
// Added straight after the path of the compiled file: "::" parts the file from the topic inside
// it, and the topic is written with forward slashes.
constexpr char kCompiledTopic[] = "::/Filters/VOXAVideoEdgeEnhanceFilter.htm";

// The whole text is compared, blank before the line breaks included. The zkfilters.chm line is
// fixed because that file's name does not depend on the filter.
std::string MissingFilesText(const std::string& page, const std::string& uiPage)
{
    return "The following help files were not found in the help path(s): \n\n- ...\\" + page + "\n- ...\\" +
           uiPage + "\n- ...\\zkfilters.chm\n";
}

// Every lookup starts without a help path setting, with its module in a
// folder of its own (a copy of a small module), recording the viewer and
// shell calls and the message boxes.
class HelpLookupTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes the test framework skip the test body but still call TearDown,
    // which therefore copes with a module that was never loaded.
    void SetUp() override
    {
        const std::string modulePath = m_moduleFolder.Path() + "module.dll";
        // The module is copied so that its folder is one the tests may fill and empty. FALSE lets
        // the copy replace an existing file.
        ASSERT_TRUE(CopyFileA(pxv::test::WinePathA(PXV_UI_TEST_MODULE).c_str(), modulePath.c_str(), FALSE))
            << GetLastError();
        m_hModule = LoadLibraryA(modulePath.c_str());
        ASSERT_NE(nullptr, m_hModule) << GetLastError();
        m_pModule = std::make_unique<pxv::test::ModuleOverride>(m_hModule);
    }
    void TearDown() override
    {
        // The override was made from the module's handle, so it ends before the handle is freed.
        // The module in turn is freed before m_moduleFolder is destroyed, because Windows does not
        // delete the file of a loaded module.
        m_pModule.reset();
        if (m_hModule) {
            FreeLibrary(m_hModule);
        }
    }

    // Exactly one call, which ShowFilterHelp made.
    ShellCall OnlyCall()
    {
        const std::vector<ShellCall> calls = m_shell.Calls();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. With no call recorded, the default ShellCall keeps front() from being
        // used on an empty vector.
        EXPECT_EQ(1u, calls.size());
        return calls.empty() ? ShellCall{} : calls.front();
    }
    // Needs a recorder that was empty before the lookup, so a test with several lookups calls
    // m_shell.Clear() between them.
    void ExpectDocumentOpened(const std::string& path)
    {
        const ShellCall call = OnlyCall();
        EXPECT_EQ(ShellCall::Kind::ShellExecute, call.kind);
        EXPECT_EQ(nullptr, call.hwnd);
        EXPECT_EQ("open", call.operation);
        EXPECT_EQ(path, call.file);
        EXPECT_EQ("", call.parameters);
        EXPECT_EQ("", call.directory);
        EXPECT_EQ(SW_SHOW, call.nShowCmd);
    }
    // The viewer gets file and topic as one string, so both are compared in call.file; dwData
    // stays zero because nothing is passed beside it.
    void ExpectViewerOpened(const std::string& pathAndTopic)
    {
        const ShellCall call = OnlyCall();
        EXPECT_EQ(ShellCall::Kind::HtmlHelp, call.kind);
        EXPECT_EQ(GetDesktopWindow(), call.hwnd);
        EXPECT_EQ(pathAndTopic, call.file);
        EXPECT_EQ(static_cast<UINT>(HH_DISPLAY_TOPIC), call.uCommand);
        EXPECT_EQ(0u, call.dwData);
    }
    void ExpectNothingShown()
    {
        EXPECT_TRUE(m_shell.Calls().empty());
        EXPECT_TRUE(m_boxes.Boxes().empty());
    }

    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(),
                                   pxv::test::kUiTestTimeoutMs};  // first made, last gone
    pxv::test::HelpPathSetting m_setting;
    pxv::test::ShellRecorder m_shell;
    pxv::test::MessageBoxCatcher m_boxes;
    pxv::test::HelpFolder m_moduleFolder;
    HMODULE m_hModule = nullptr;
    // Held by pointer because it can only be made once SetUp has loaded the module, and must go
    // before TearDown frees it.
    std::unique_ptr<pxv::test::ModuleOverride> m_pModule;
};

TEST_F(HelpLookupTest, ListedFoldersAreTriedInOrderWithOneBackslashAfterEach)
{
    // The first folder exists but stays empty, so the search has to pass it and reach the second.
    pxv::test::HelpFolder first, second;
    second.Put("zkfilters.chm");
    // The first without, the second with its closing backslash.
    m_setting.Set(first.Bare() + ";" + second.Path());
    EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(kName));
    // Path() already ends in a backslash. A lookup that added another after the second folder
    // would record a doubled one and fail this comparison.
    ExpectViewerOpened(second.Path() + "zkfilters.chm" + kCompiledTopic);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(HelpLookupTest, InOneFolderTheCompiledFileWinsOverThePageAndThePageOverTheUiPage)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool bViewer;
        std::string opened;  // relative to the folder; the topic follows for the viewer
    };
    // Each case takes away the file that won before it. The last one makes a folder called
    // zkfilters.chm, which is expected to count as found: the name's existence decides, not the
    // kind of entry.
    const Case cases[] = {
        {"compiled file and both pages", {"zkfilters.chm", kPage, kUiPage}, true, "zkfilters.chm"},
        {"both pages", {kPage, kUiPage}, false, kPage},
        {"the UI page alone", {kUiPage}, false, kUiPage},
        {"a folder named like the compiled file", {"zkfilters.chm\\inside.txt"}, true, "zkfilters.chm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a file put there by an earlier case cannot win a
        // later one.
        pxv::test::HelpFolder folder;
        for (const char* pszFile : c.files) {
            folder.Put(pszFile);
        }
        m_setting.Set(folder.Path());
        m_shell.Clear();
        EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(kName));
        if (c.bViewer) {
            ExpectViewerOpened(folder.Path() + c.opened + kCompiledTopic);
        } else {
            ExpectDocumentOpened(folder.Path() + c.opened);
        }
    }
}

TEST_F(HelpLookupTest, ElementsAreTakenAsTheyStand)
{
    pxv::test::HelpFolder spaced, plain;
    spaced.Put("zkfilters.chm");
    // The two folders hold different kinds of file, so a lookup that trimmed the blank would open
    // the viewer instead of this page.
    plain.Put(kPage);
    // A blank in front of a folder name is part of the name: nothing there.
    m_setting.Set(" " + spaced.Path() + ";" + plain.Path());
    EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(kName));
    ExpectDocumentOpened(plain.Path() + kPage);

    // Variables are not expanded.
    m_shell.Clear();
    // The text is taken as a relative folder named %TEMP%, which holds nothing. The result is
    // kHelpNotFound and not kNoHelpPath, so a value of this registry type still counts as a
    // readable setting.
    m_setting.SetRaw(REG_EXPAND_SZ, {'%', 'T', 'E', 'M', 'P', '%', 0});
    EXPECT_EQ(help::kHelpNotFound, help::ShowFilterHelp(kName));
    EXPECT_TRUE(m_shell.Calls().empty());
}

TEST_F(HelpLookupTest, ARelativeFolderIsTakenFromTheCurrentFolder)
{
    pxv::test::HelpFolder current;
    current.Put("docs\\zkfilters.chm");
    char szSaved[MAX_PATH] = {};
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // result is checked.
    GetCurrentDirectoryA(MAX_PATH, szSaved);
    ASSERT_TRUE(SetCurrentDirectoryA(current.Path().c_str()));
    m_setting.Set("docs");
    const int result = help::ShowFilterHelp(kName);
    SetCurrentDirectoryA(szSaved);
    EXPECT_EQ(help::kHelpOpened, result);
    // The path is handed on as listed, with the file name added; it is not made absolute first.
    ExpectViewerOpened(std::string("docs\\zkfilters.chm") + kCompiledTopic);
}

// An empty element is the root of the current drive: probed for a leading
// or a doubled separator, not for a closing one.
TEST_F(HelpLookupTest, EmptyElementsProbeTheRootOfTheCurrentDrive)
{
    pxv::test::HelpFolder current, other;
    // The process id keeps the file in the drive's root apart from those of other running
    // processes. With id 1234 the name "Root Probe 1234" gives the page Filters\RootProbe1234.htm.
    const std::string name = "Root Probe " + std::to_string(GetCurrentProcessId());
    const std::string page = "Filters\\RootProbe" + std::to_string(GetCurrentProcessId()) + ".htm";
    other.Put(page);
    char szSaved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szSaved);
    // An empty element means the root of whatever drive is current, so the current folder has to
    // lie on the drive that gets the page.
    ASSERT_TRUE(SetCurrentDirectoryA(current.Path().c_str()));
    const std::string root = current.Path().substr(0, 3);  // "C:\"
    // The result is not checked because the folder may already be there; if it cannot be made,
    // creating the file below fails.
    CreateDirectoryA((root + "Filters").c_str(), nullptr);
    const std::string rootPage = root + page;
    const HANDLE h = CreateFileA(rootPage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);

    struct Case {
        std::string list;
        std::string opened;
    };
    // An empty element followed by the one backslash gives "\Filters\...". The folder in `other`
    // holds the same page, so a lookup that skipped the empty element would still open something,
    // but under a path that fails the comparison.
    const Case cases[] = {
        {";" + other.Path(), "\\" + page},
        {current.Path() + ";;" + other.Path(), "\\" + page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        m_shell.Clear();
        m_setting.Set(c.list);
        EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(name.c_str()));
        ExpectDocumentOpened(c.opened);
    }
    // A closing separator adds no element.
    m_shell.Clear();
    // The page is still in the root at this point. If the closing separator counted as an empty
    // element, the lookup would find it and return kHelpOpened.
    m_setting.Set(current.Path() + ";");
    EXPECT_EQ(help::kHelpNotFound, help::ShowFilterHelp(name.c_str()));

    DeleteFileA(rootPage.c_str());
    RemoveDirectoryA((root + "Filters").c_str());  // only when empty
    SetCurrentDirectoryA(szSaved);
}

TEST_F(HelpLookupTest, TheModuleFolderIsTheLastResortForThePagesOnly)
{
    pxv::test::HelpFolder listed;
    m_setting.Set(listed.Path());
    struct Case {
        const char* file;
        int expected;
    };
    // The third case shows that the compiled file is not looked for beside the module: with only
    // that file there, the list of missing files appears.
    const Case cases[] = {
        {kPage, help::kHelpOpened}, {kUiPage, help::kHelpOpened}, {"zkfilters.chm", help::kHelpNotFound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = m_moduleFolder.Put(c.file);
        m_shell.Clear();
        m_boxes.Clear();
        EXPECT_EQ(c.expected, help::ShowFilterHelp(kName));
        if (c.expected == help::kHelpOpened) {
            ExpectDocumentOpened(path);
        } else {
            EXPECT_TRUE(m_shell.Calls().empty());
            EXPECT_EQ(1u, m_boxes.Boxes().size());
        }
        // The file goes before the next case. A page left behind would win over the UI page, and
        // would turn the compiled file's expected miss into a hit.
        pxv::test::DeleteTree(path);
    }
    // A listed folder comes first.
    m_moduleFolder.Put(kPage);
    // The module folder now holds the page that ranks higher and the listed folder the one that
    // ranks lower, so the order of folders is seen to outweigh the order of files.
    listed.Put(kUiPage);
    m_shell.Clear();
    EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(kName));
    ExpectDocumentOpened(listed.Path() + kUiPage);
}

TEST_F(HelpLookupTest, NothingAnywhereShowsTheListOfMissingFiles)
{
    pxv::test::HelpFolder empty;
    m_setting.Set(empty.Path());
    EXPECT_EQ(help::kHelpNotFound, help::ShowFilterHelp(kName));
    EXPECT_TRUE(m_shell.Calls().empty());
    // The recorded boxes are copied once, and the ASSERT on their number guards the indexing that
    // follows.
    const std::vector<pxv::test::CaughtBox> boxes = m_boxes.Boxes();
    ASSERT_EQ(1u, boxes.size());
    // The caption keeps the filter's name with its blanks, unlike the file names in the text.
    EXPECT_EQ(kName, boxes[0].caption);
    EXPECT_EQ(MissingFilesText(kPage, kUiPage), boxes[0].text);
    EXPECT_FALSE(boxes[0].bIcon);
    EXPECT_EQ(nullptr, boxes[0].hwndOwner);
}

TEST_F(HelpLookupTest, WithoutAReadableHelpPathNothingIsSearchedAndNothingShown)
{
    m_moduleFolder.Put(kPage);  // would be found if the module folder were tried
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Written as raw bytes so that the length is exact: 2601 is the smallest size above the 2600
    // bytes of help::kHelpPathBytes, and such a value is refused, not read in part.
    const Case cases[] = {
        {"no key", [this] { m_setting.Delete(); }},
        {"a key without the value", [this] { m_setting.SetKeyOnly(); }},
        {"a value of 2601 bytes", [this] { m_setting.SetRaw(REG_BINARY, std::vector<BYTE>(2601, 'x')); }},
    };
    // Nothing is cleared between the cases, because each expects both recorders to be still empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(help::kNoHelpPath, help::ShowFilterHelp(kName));
        ExpectNothingShown();
    }
}

// A value of the full 2600 bytes with no terminator of its own still ends
// where it should; an element too long for any path is passed over.
TEST_F(HelpLookupTest, AValueOfTheFullSizeWithoutTerminatorIsReadWhole)
{
    pxv::test::HelpFolder folder;
    folder.Put(kPage);
    const std::string tail = ";" + folder.Path();
    // The filler makes one overlong first element, and the real folder ends on the value's last
    // byte. With a tail of 40 bytes there are 2560 letters in front of it.
    std::string text(help::kHelpPathBytes - tail.size(), 'x');
    text += tail;
    ASSERT_EQ(help::kHelpPathBytes, text.size());
    m_setting.SetRaw(REG_BINARY, std::vector<BYTE>(text.begin(), text.end()));
    EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(kName));
    ExpectDocumentOpened(folder.Path() + kPage);
}

// A folder whose candidates pass 259 characters holds decoys at exactly the
// 259 characters a cut-short path would name: none of them may open, and
// the search goes on to the next folder.
TEST_F(HelpLookupTest, CandidatePathsPastTheLimitCountAsNotFound)
{
    pxv::test::HelpFolder parent, good;
    // With its backslash the folder takes 247 characters. Adding "zkfilters.chm" gives 260, one
    // too many, while the decoy "zkfilters.ch" gives exactly 259.
    const std::string deep = parent.MakeFolder(std::string(246 - parent.Path().size(), 'd'));
    ASSERT_EQ(246u, deep.size());
    parent.Put(deep.substr(parent.Path().size()) + "\\zkfilters.ch");   // the chm candidate cut short
    // The page candidate has 247 + 14 = 261 characters and loses two when cut to 259; the UI page
    // has 247 + 17 = 264 and loses five. Both decoys are 12 characters long below the folder.
    parent.Put(deep.substr(parent.Path().size()) + "\\Filters\\AB.h");  // the page candidate cut short
    parent.Put(deep.substr(parent.Path().size()) + "\\Filters\\AB_U");  // the UI page candidate cut short
    // Proves that a decoy at 259 characters can be found at all; otherwise the test could pass
    // merely because the long path was unreachable.
    ASSERT_TRUE(help::FileExists((deep + "\\zkfilters.ch").c_str()));
    good.Put("Filters\\AB.htm");
    m_setting.Set(deep + ";" + good.Path());
    EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp("AB"));
    ExpectDocumentOpened(good.Path() + "Filters\\AB.htm");
}

TEST_F(HelpLookupTest, TheTopicNameDropsBlanksAndWhatFileNamesMayNotHold)
{
    pxv::test::HelpFolder folder;
    m_setting.Set(folder.Path());
    struct Case {
        std::string name;
        std::string page;
    };
    // The second name holds the nine characters that Windows forbids in file names, and a blank.
    // The empty name is no error: it leads to a file called just ".htm".
    const Case cases[] = {
        {"A b/c", "Filters\\Abc.htm"},
        {"x\\/:*?\"<>| y", "Filters\\xy.htm"},
        {"", "Filters\\.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Put(c.page);
        m_shell.Clear();
        EXPECT_EQ(help::kHelpOpened, help::ShowFilterHelp(c.name.c_str()));
        ExpectDocumentOpened(path);
        pxv::test::DeleteTree(path);
    }
}

TEST_F(HelpLookupTest, NamesOf260CharactersAreSearchedAndLongerOnesRefused)
{
    pxv::test::HelpFolder folder;
    m_setting.Set(folder.Path());
    // The page's part alone is 8 + 260 + 4 = 272 characters, so neither page can be found in any
    // folder, yet the name itself is still accepted.
    const std::string name260(260, 'n');
    // Every candidate passes 259 characters: nothing found, the list names
    // the files whole.
    EXPECT_EQ(help::kHelpNotFound, help::ShowFilterHelp(name260.c_str()));
    const std::vector<pxv::test::CaughtBox> boxes = m_boxes.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(MissingFilesText("Filters\\" + name260 + ".htm", "Filters\\" + name260 + "_UI.htm"),
              boxes[0].text);
    EXPECT_EQ(name260, boxes[0].caption);

    // Cleared so that the last check sees only what the two refused calls did. A null name gives
    // the same result as one that is too long.
    m_boxes.Clear();
    const std::string name261(261, 'n');
    EXPECT_EQ(help::kNameTooLong, help::ShowFilterHelp(name261.c_str()));
    EXPECT_EQ(help::kNameTooLong, help::ShowFilterHelp(nullptr));
    ExpectNothingShown();
}

// --- the supporting operations ----------------------------------------------------------

TEST(HelpTextTest, BuildTopicName)
{
    struct Case {
        const char* name;
        BOOL bWithUI;
        size_t cbOut;
        int expected;
        // Null where the text is not spelled out: the loop then builds it from the name if the
        // call should succeed, and compares nothing if it should fail.
        const char* topic;
    };
    // 255 letters and ".htm" are 259 characters, which with the terminator just fill 260 bytes.
    // One letter more needs 261. The name of 261 letters is refused even with 300 bytes of room,
    // so the name has a limit of its own.
    const std::string name255(255, 'a');
    const std::string name256(256, 'a');
    const std::string name261(261, 'a');
    const Case cases[] = {
        {kName, FALSE, 260, 0, "VOXAVideoEdgeEnhanceFilter.htm"},
        {kName, TRUE, 260, 0, "VOXAVideoEdgeEnhanceFilter_UI.htm"},
        {"A b/c", FALSE, 260, 0, "Abc.htm"},
        {"", FALSE, 260, 0, ".htm"},
        {name255.c_str(), FALSE, 260, 0, nullptr},
        {name256.c_str(), FALSE, 260, -1, nullptr},  // 260 characters and no room for the terminator
        {name256.c_str(), FALSE, 261, 0, nullptr},
        {name261.c_str(), FALSE, 300, -1, nullptr},
        {nullptr, FALSE, 260, -2, nullptr},
    };
    for (const Case& c : cases) {
        // The null case must be told apart before strlen, which may not be given a null pointer.
        SCOPED_TRACE(c.name ? std::to_string(std::strlen(c.name)) + " characters" : "null");
        // Filled with a character that is neither a terminator nor part of an expected name, so
        // leftover bytes cannot pass for output.
        std::vector<char> out(c.cbOut, '#');
        EXPECT_EQ(c.expected, help::BuildTopicName(c.name, out.data(), out.size(), c.bWithUI));
        if (c.topic) {
            EXPECT_STREQ(c.topic, out.data());
        }
        if (c.expected == 0 && !c.topic) {
            EXPECT_EQ(std::string(c.name) + ".htm", out.data());
        }
    }
    char szOut[8];
    EXPECT_EQ(-2, help::BuildTopicName(kName, nullptr, sizeof(szOut), FALSE));
}

TEST(HelpTextTest, CountPathElements)
{
    struct Case {
        const char* list;
        int count;
    };
    // The count is the number of separators plus one, less one if the list ends in a separator:
    // "a;;b" gives 2 + 1 = 3 and ";;" gives 2 + 1 - 1 = 2. An empty list still has one element.
    const Case cases[] = {{"", 1},  {"a", 1},  {"a;b", 2},  {"a;", 1},
                          {";", 1}, {";a", 2}, {"a;;b", 3}, {";;", 2}};
    for (const Case& c : cases) {
        // No list can have this count, so a function that returned 0 without writing the result
        // would be noticed.
        int count = -7;
        EXPECT_EQ(0, help::CountPathElements(c.list, ';', &count)) << c.list;
        EXPECT_EQ(c.count, count) << c.list;
    }
    int count = 0;
    EXPECT_EQ(-1, help::CountPathElements(nullptr, ';', &count));
}

TEST(HelpTextTest, GetPathElement)
{
    struct Case {
        int index;
        size_t cbOut;
        int expected;
        const char* element;
    };
    // Index 2 yields the empty text behind the closing separator, though by the rule of
    // CountPathElements this list has two elements. A loop over a list must therefore be bounded
    // by the count, not by kNoSuchElement. "bcd" needs four bytes; with three the output is
    // emptied, not cut short.
    const Case cases[] = {
        {0, 260, 0, "a"}, {1, 260, 0, "bcd"},
        {2, 260, 0, ""},  {3, 260, help::kNoSuchElement, ""},
        {1, 4, 0, "bcd"}, {1, 3, help::kElementTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::vector<char> out(c.cbOut, '#');
        EXPECT_EQ(c.expected, help::GetPathElement("a;bcd;", c.index, ';', out.data(), out.size()));
        EXPECT_STREQ(c.element, out.data());
    }
    char szOut[8];
    EXPECT_EQ(-1, help::GetPathElement(nullptr, 0, ';', szOut, sizeof(szOut)));
}

TEST(HelpTextTest, RemoveCharacters)
{
    char szText[] = "a b:c*d?e\"f<g>h|i\\j/k";
    // As large as the source, which is enough because characters are only ever taken out.
    char szOut[sizeof(szText)];
    EXPECT_EQ(0, help::RemoveChar(szText, ' ', szOut));
    EXPECT_STREQ("ab:c*d?e\"f<g>h|i\\j/k", szOut);
    // Source and destination may be one buffer.
    EXPECT_EQ(0, help::RemoveInvalidFileChars(szText, szText));
    // The blank is still there: RemoveInvalidFileChars leaves blanks alone, so a topic name needs
    // RemoveChar as well.
    EXPECT_STREQ("a bcdefghijk", szText);
    EXPECT_EQ(-1, help::RemoveChar(nullptr, ' ', szOut));
    EXPECT_EQ(-1, help::RemoveInvalidFileChars(szText, nullptr));
}

TEST(HelpTextTest, TheOpenersRefuseShortPathsAndPassTheRestOn)
{
    pxv::test::ShellRecorder shell;
    EXPECT_EQ(-1, help::ShowHtmlHelpTopic(nullptr));
    // Three characters are refused and four accepted, whatever the extension; the empty recorder
    // below shows that the refusal comes before any call.
    EXPECT_EQ(-1, help::ShowHtmlHelpTopic("a.c"));
    EXPECT_EQ(-1, help::OpenDocument(nullptr));
    EXPECT_EQ(-1, help::OpenDocument("a.c"));
    EXPECT_TRUE(shell.Calls().empty());
    EXPECT_EQ(0, help::ShowHtmlHelpTopic("a.ch"));
    EXPECT_EQ(0, help::OpenDocument("a.ht"));
    const std::vector<ShellCall> calls = shell.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("a.ch", calls[0].file);
    EXPECT_EQ("a.ht", calls[1].file);
}

// The real HTML Help viewer (hhctrl) answers a file that does not exist at
// once, whatever it says.
TEST(HelpTextTest, TheRealViewerReturnsForAMissingFile)
{
    // There is no ShellRecorder in this test, so the call reaches the viewer itself. The catcher
    // closes a message box that would otherwise hold the call up.
    pxv::test::MessageBoxCatcher boxes;
    pxv::test::HelpFolder folder;
    // The result is 0 although the file is missing, so it does not tell whether a topic was shown.
    EXPECT_EQ(0, help::ShowHtmlHelpTopic((folder.Path() + "zkfilters.chm" + kCompiledTopic).c_str()));
}

TEST(HelpTextTest, FillPageHelpInfoSetsTheHelpFieldsOnly)
{
    PROPPAGEINFO info = {};
    info.pszTitle = const_cast<LPOLESTR>(L"title");
    info.size = {12, 34};
    // A string literal, so the function has to replace the pointer without freeing it.
    info.pszDocString = const_cast<LPOLESTR>(L"stale");
    info.dwHelpContext = 99;
    help::FillPageHelpInfo(&info, kName);
    EXPECT_STREQ(L"title", info.pszTitle);
    EXPECT_EQ(12, info.size.cx);
    EXPECT_EQ(34, info.size.cy);
    EXPECT_EQ(nullptr, info.pszDocString);
    EXPECT_EQ(0u, info.dwHelpContext);
    ASSERT_NE(nullptr, info.pszHelpFile);
    EXPECT_STREQ(L"VOXAVideoEdgeEnhanceFilter.htm", info.pszHelpFile);
    // The help file name comes from the COM task allocator and belongs to the caller, who frees
    // it.
    CoTaskMemFree(info.pszHelpFile);

    // A file name that would not fit is left out rather than cut short.
    const std::string name256(256, 'a');
    // 256 letters and ".htm" need 261 bytes with the terminator. The pointer freed above is still
    // in the structure, so it has to be overwritten, not freed again. The null structure in the
    // last call must simply be accepted.
    help::FillPageHelpInfo(&info, name256.c_str());
    EXPECT_EQ(nullptr, info.pszHelpFile);
    help::FillPageHelpInfo(nullptr, kName);
}

}  // namespace
