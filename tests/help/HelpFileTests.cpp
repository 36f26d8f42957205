// The built help folder as the help lookup and the installer see it: the
// compiled help file holds the topic the lookup opens (found through the
// file's own directory), the loose pages lie under Filters\, and every link
// and picture of the pages resolves both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "ChmDirectory.h"

namespace {

namespace fs = std::filesystem;

const fs::path kHelpDir = PXV_HELP_DIR;
// What the lookup opens for "VOXA Video Edge Enhance Filter": the compiled
// help file followed by this topic, or one of the first two loose pages;
// the others are the topics of the tools installed with the filter.
constexpr char kCompiledTopic[] = "::/Filters/VOXAVideoEdgeEnhanceFilter.htm";
const char* const kLoosePages[] = {"Filters/VOXAVideoEdgeEnhanceFilter.htm",
                                   "Filters/VOXAVideoEdgeEnhanceFilter_UI.htm", "Filters/pxvenhance.htm",
                                   "Filters/pxvplay.htm"};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The quoted values of every href="..." and src="..." in html, in any case.
// A scan of our own: GCC 12 warns inside <regex> when it is sanitized.
std::vector<std::string> AttributeValues(const std::string& html)
{
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::vector<std::string> values;
    for (std::size_t at = 0;;) {
        const std::size_t href = lower.find("href=\"", at), src = lower.find("src=\"", at);
        const std::size_t name = std::min(href, src);
        if (name == std::string::npos) return values;
        const std::size_t open = lower.find('"', name) + 1;
        const std::size_t close = lower.find('"', open);
        if (close == std::string::npos) return values;
        values.push_back(html.substr(open, close - open));
        at = close + 1;
    }
}

// The local files a page refers to (href and src), relative to the help folder.
std::set<std::string> LocalReferences(const std::string& page)
{
    const std::string html = ReadText(kHelpDir / page);
    const fs::path folder = fs::path(page).parent_path();
    std::set<std::string> references;
    for (const std::string& value : AttributeValues(html)) {
        const std::string target = value.substr(0, value.find('#'));
        if (target.empty() || target.find(':') != std::string::npos) continue;  // anchors, http:, mk:
        references.insert((folder / target).lexically_normal().generic_string());
    }
    return references;
}

class HelpFileTest : public ::testing::Test {
protected:
    ChmDirectory m_chm{(kHelpDir / "zkfilters.chm").string()};
};

TEST_F(HelpFileTest, CompiledHelpHoldsTheTopicTheLookupOpens)
{
    ASSERT_EQ("", m_chm.error());
    const std::string name = std::string(kCompiledTopic).substr(2);  // the "::" joins file and topic
    const auto found = m_chm.entries().find(name);
    ASSERT_NE(m_chm.entries().end(), found) << name << " is not in zkfilters.chm";
    EXPECT_EQ(fs::file_size(kHelpDir / name.substr(1)), found->second.length)
        << "the topic is not the page as written";
}

TEST_F(HelpFileTest, CompiledHelpOpensOnTheFilterTopic)
{
    const auto system = m_chm.ReadUncompressed("/#SYSTEM");
    ASSERT_TRUE(system.has_value()) << "no uncompressed #SYSTEM in zkfilters.chm";
    const auto records = ParseSystemRecords(*system);
    ASSERT_TRUE(records.count(2)) << "no default topic";
    EXPECT_EQ("Filters/VOXAVideoEdgeEnhanceFilter.htm", records.at(2));
}

TEST_F(HelpFileTest, LoosePagesAndWhatTheyReferToAreInTheFolderAndTheCompiledHelp)
{
    ASSERT_EQ("", m_chm.error());
    for (const char* page : kLoosePages) {
        ASSERT_TRUE(fs::is_regular_file(kHelpDir / page)) << page;
        std::set<std::string> files = LocalReferences(page);
        files.insert(page);
        for (const std::string& file : files) {
            EXPECT_TRUE(fs::is_regular_file(kHelpDir / file)) << page << " refers to the missing " << file;
            const auto found = m_chm.entries().find("/" + file);
            ASSERT_NE(m_chm.entries().end(), found)
                << file << " (from " << page << ") is not in zkfilters.chm";
            EXPECT_EQ(fs::file_size(kHelpDir / file), found->second.length) << file;
        }
    }
}

TEST_F(HelpFileTest, PagesCoverWhatUsersLookUp)
{
    const struct {
        const char* page;
        const char* text;
    } kCovered[] = {
        {kLoosePages[0], "images/before-after.png"},
        {kLoosePages[0], "HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo"},
        {kLoosePages[0], "Enable Edge Enhance"},
        {kLoosePages[0], "Enable Multiplier"},
        {kLoosePages[0], "MEDIASUBTYPE_RGB24"},
        {kLoosePages[0], "MEDIASUBTYPE_RGB8"},
        {kLoosePages[0], "<h3>C++</h3>"},
        {kLoosePages[0], "<h3>PowerShell</h3>"},
        {kLoosePages[0], "<h3>VBScript</h3>"},
        {kLoosePages[1], "Enable Multiplier"},
        {kLoosePages[1], "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillon\\DShow\\Help"},
    };
    for (const auto& c : kCovered)
        EXPECT_NE(std::string::npos, ReadText(kHelpDir / c.page).find(c.text))
            << c.page << " lacks " << c.text;
}

// The texts of the About page's dialog (the quoted texts of its controls).
std::vector<std::string> AboutDialogTexts()
{
    const std::string rc = ReadText(PXV_PAGE_RESOURCES);
    const std::size_t begin = rc.find("IDD_ABOUT_PAGE DIALOGEX");
    const std::size_t end = rc.find("\nEND", begin);
    std::vector<std::string> texts;
    if (begin == std::string::npos || end == std::string::npos) return texts;
    for (std::size_t at = rc.find("CONTROL \"", begin); at < end; at = rc.find("CONTROL \"", at)) {
        at += 9;
        const std::size_t close = rc.find('"', at);
        texts.push_back(rc.substr(at, close - at));
        at = close;
    }
    return texts;
}

// The text of a page's section, from its <h2> heading to the next.
std::string Section(const std::string& page, const std::string& heading)
{
    const std::string html = ReadText(kHelpDir / page);
    const std::size_t begin = html.find("<h2>" + heading + "</h2>");
    if (begin == std::string::npos) return "";
    return html.substr(begin, html.find("<h2>", begin + 1) - begin);
}

TEST(HelpAgreesWithThePages, AboutSectionTellsWhatTheAboutPageShows)
{
    const std::vector<std::string> texts = AboutDialogTexts();
    ASSERT_EQ(4u, texts.size()) << "the About dialog's texts are not where the test looks";
    const std::string section = Section(kLoosePages[1], "About");
    ASSERT_NE("", section) << kLoosePages[1] << " has no About section";
    // The first text is the caption's template, which shows the filter's name.
    EXPECT_NE(std::string::npos, section.find("name"));
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_NE(std::string::npos, section.find(texts[i]))
            << "the About section leaves out \"" << texts[i] << "\"";
    // The paragraph of what it shows names no version: it shows none.
    const std::size_t shows = section.find("<p>");
    EXPECT_EQ(std::string::npos, section.substr(shows, section.find("</p>", shows) - shows).find("version"))
        << "the About page shows no version";
}

TEST(HelpContentsTest, EveryPageIsInTheContents)
{
    const std::string contents = ReadText(kHelpDir / "zkfilters.hhc");
    for (const auto& entry : fs::directory_iterator(kHelpDir / "Filters")) {
        if (entry.path().extension() != ".htm") continue;
        const std::string page = "Filters/" + entry.path().filename().string();
        EXPECT_NE(std::string::npos, contents.find("value=\"" + page + "\""))
            << page << " is not in the contents, where readers find it";
    }
}

// The options in a tool's usage line (its kUsage text).
std::set<std::string> UsageOptions(const char* pszSource)
{
    const std::string source = ReadText(pszSource);
    const std::size_t begin = source.find("kUsage[] =");
    const std::string usage = source.substr(begin, source.find(';', begin) - begin);
    std::set<std::string> options;
    for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < usage.size() &&
               (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-'))
            ++end;
        options.insert(usage.substr(at, end - at));
    }
    return options;
}

TEST(HelpAgreesWithTheTools, EachToolsTopicExplainsEveryOptionOfItsUsage)
{
    const struct {
        const char* page;
        const char* source;
    } kTools[] = {
        {"Filters/pxvenhance.htm", PXV_PXVENHANCE_USAGE_SOURCE},
        {"Filters/pxvplay.htm", PXV_PXVPLAY_USAGE_SOURCE},
    };
    for (const auto& tool : kTools) {
        const std::set<std::string> options = UsageOptions(tool.source);
        EXPECT_FALSE(options.empty()) << "no usage line in " << tool.source;
        const std::string page = ReadText(kHelpDir / tool.page);
        for (const std::string& option : options)
            EXPECT_NE(std::string::npos, page.find("<code>" + option))
                << tool.page << " leaves out " << option;
    }
}

TEST(ChmDirectoryTest, CutShortFileIsAnErrorNotARead)
{
    const fs::path whole = kHelpDir / "zkfilters.chm";
    const fs::path cut = fs::temp_directory_path() / ("pxv-cut-" + std::to_string(getpid()) + ".chm");
    const std::string bytes = ReadText(whole);
    for (std::size_t length : {std::size_t{0}, std::size_t{0x40}, std::size_t{0x200}}) {
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, length);
        ChmDirectory chm(cut.string());
        EXPECT_NE("", chm.error()) << "length " << length;
        EXPECT_TRUE(chm.entries().empty());
    }
    fs::remove(cut);
}

}  // namespace
