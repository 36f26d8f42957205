// The pages' resources as the shipped module holds them: dialog templates
// 3 and 5240 read back byte by byte (styles, sizes, fonts, the controls in
// tab order), the strings, and icon 5241.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "PageResourceIds.h"
#include "UiTestSupport.h"

namespace {

// One control in the form the tests compare, whichever template format it came from. The id is an
// int because an extended template holds 32 bits; a plain one's 16 bits are sign-extended, so the
// value -1 is the same in both.
struct Control {
    int id;
    std::string windowClass;
    std::string text;  // "#n" for a resource ordinal
    DWORD dwStyle;
    DWORD dwExStyle;
    short x, y, cx, cy;
};

// The font fields are filled only for a template with DS_SETFONT; weight, italic and character set
// need an extended template as well. Otherwise they stay zero or empty.
struct Dialog {
    DWORD dwStyle = 0;
    DWORD dwExStyle = 0;
    short cx = 0, cy = 0;
    WORD wPointSize = 0;
    WORD wWeight = 0;
    BYTE bItalic = 0;
    BYTE bCharSet = 0;
    std::string font;
    std::vector<Control> controls;
};

// Reads dialog templates, plain and extended.
class TemplateReader {
public:
    // The pointer must be the template's first byte, because AlignDword() counts from it. No
    // length is kept: the reads trust the template's own counts and terminators.
    explicit TemplateReader(const BYTE* p) : m_p(p), m_pStart(p) {}

    // Each read moves the cursor, so the order of the calls has to follow the template's layout; a
    // read left out shifts whatever comes after it.
    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }
    void AlignDword()
    {
        // Alignment is relative to the template's start, not to the address. At offset 30 two
        // bytes are skipped; at offset 32 none.
        while ((m_p - m_pStart) % 4) {
            ++m_p;
        }
    }
    // A string, or an ordinal as "#n" (control classes by their names).
    std::string StringOrOrdinal(bool bClass = false)
    {
        // The first word decides the form: 0xFFFF announces an ordinal, 0 is an empty string,
        // anything else is already the first character. The words 0xFFFF, 0x0080 give "button" for
        // a class and "#128" otherwise.
        const WORD first = Word();
        if (first == 0xFFFF) {
            const WORD ordinal = Word();
            if (bClass) {
                switch (ordinal) {
                    case 0x80:
                        return "button";
                    case 0x81:
                        return "edit";
                    case 0x82:
                        return "static";
                    default:
                        break;
                }
            }
            return "#" + std::to_string(ordinal);
        }
        std::string text;
        // The loop starts with the word already read and consumes the terminating zero too, which
        // leaves the cursor just past the string. Characters are cut to 8 bits, so only narrow
        // text compares properly.
        for (WORD c = first; c; c = Word()) {
            text += static_cast<char>(c);
        }
        if (bClass) {
            // Window class names ignore case, so lower case lets one expected spelling match. The
            // unsigned char cast is needed because tolower is undefined for negative values other
            // than EOF.
            for (char& c : text) {
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            }
        }
        return text;
    }

private:
    template <class T>
    T Take()
    {
        T value;
        // Copied rather than read through a cast pointer, since a DWORD or string word may lie at
        // an address that doesn't suit its type.
        std::memcpy(&value, m_p, sizeof(T));
        m_p += sizeof(T);
        return value;
    }
    const BYTE* m_p;
    const BYTE* m_pStart;
};

Dialog ReadDialog(HMODULE hModule, int id)
{
    Dialog dialog;
    const HRSRC hResource = FindResourceA(hModule, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    EXPECT_NE(nullptr, hResource) << id;
    // EXPECT above and a return here, because ASSERT can't be used in a function that returns a
    // value. The caller gets an empty Dialog and its own checks fail too.
    if (!hResource) {
        return dialog;
    }
    // The memory belongs to the loaded module: nothing is freed here, and the pointer is good only
    // until the module is unloaded.
    const auto* pTemplate = static_cast<const BYTE*>(LockResource(LoadResource(hModule, hResource)));
    WORD signature[2];
    std::memcpy(signature, pTemplate, sizeof(signature));
    // An extended template opens with version 1 and the signature 0xFFFF, where a plain one has
    // its style. These two words are only peeked at; the reader below starts again from the first
    // byte.
    const bool bExtended = signature[0] == 1 && signature[1] == 0xFFFF;
    TemplateReader r(pTemplate);
    if (bExtended) {
        r.Dword();  // version and signature
        r.Dword();  // help id
        // The two formats hold the styles in opposite order: extended style first here, style
        // first in a plain template. The controls below differ in the same way.
        dialog.dwExStyle = r.Dword();
        dialog.dwStyle = r.Dword();
    } else {
        dialog.dwStyle = r.Dword();
        dialog.dwExStyle = r.Dword();
    }
    const WORD cItems = r.Word();
    // The dialog's x and y are stepped over, not kept.
    r.Short();
    r.Short();
    dialog.cx = r.Short();
    dialog.cy = r.Short();
    // These three reads must run in this order even though only empty strings are expected: each
    // also moves the cursor past its field.
    EXPECT_EQ("", r.StringOrOrdinal()) << "no menu";
    EXPECT_EQ("", r.StringOrOrdinal()) << "the default dialog class";
    EXPECT_EQ("", r.StringOrOrdinal()) << "no caption";
    // Without DS_SETFONT the template has no font block, and reading one would swallow the start
    // of the first control.
    if (dialog.dwStyle & DS_SETFONT) {
        dialog.wPointSize = r.Word();
        if (bExtended) {
            dialog.wWeight = r.Word();
            dialog.bItalic = r.Byte();
            dialog.bCharSet = r.Byte();
        }
        dialog.font = r.StringOrOrdinal();
    }
    for (WORD i = 0; i < cItems; ++i) {
        // Each control starts on a DWORD boundary, the first included, since the strings before it
        // can end on any word.
        r.AlignDword();
        Control c{};
        if (bExtended) {
            r.Dword();  // help id
            c.dwExStyle = r.Dword();
            c.dwStyle = r.Dword();
        } else {
            c.dwStyle = r.Dword();
            c.dwExStyle = r.Dword();
        }
        c.x = r.Short();
        c.y = r.Short();
        c.cx = r.Short();
        c.cy = r.Short();
        // The id is a DWORD in an extended template and a WORD in a plain one. Through short,
        // 0xFFFF becomes the -1 that the expected tables use.
        c.id = bExtended ? static_cast<int>(r.Dword()) : static_cast<short>(r.Word());
        c.windowClass = r.StringOrOrdinal(true);
        c.text = r.StringOrOrdinal();
        const WORD cbExtra = r.Word();
        // Creation data is skipped by its byte count so that the next control is read from the
        // right place.
        for (WORD k = 0; k < cbExtra; ++k) {
            r.Byte();
        }
        dialog.controls.push_back(c);
    }
    return dialog;
}

void ExpectControls(const std::vector<Control>& expected, const std::vector<Control>& actual)
{
    // A differing count ends this function before any index can run past the shorter list. The
    // comparison goes by position, so a changed tab order fails as well.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(expected[i].id));
        EXPECT_EQ(expected[i].id, actual[i].id);
        EXPECT_EQ(expected[i].windowClass, actual[i].windowClass);
        EXPECT_EQ(expected[i].text, actual[i].text);
        EXPECT_EQ(expected[i].dwStyle, actual[i].dwStyle);
        EXPECT_EQ(expected[i].dwExStyle, actual[i].dwExStyle);
        EXPECT_EQ(expected[i].x, actual[i].x);
        EXPECT_EQ(expected[i].y, actual[i].y);
        EXPECT_EQ(expected[i].cx, actual[i].cx);
        EXPECT_EQ(expected[i].cy, actual[i].cy);
    }
}

// Each test loads the module afresh. TearDown() also runs after a failed SetUp(), hence its null
// check.
class ShippedModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded as data, the module runs no code of its own and its imports aren't resolved, but
        // the resource functions accept the handle.
        m_hModule = LoadLibraryExA(pxv::test::WinePathA(PXV_SHIPPED_MODULE).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, m_hModule) << GetLastError();
    }
    void TearDown() override
    {
        if (m_hModule) {
            FreeLibrary(m_hModule);
        }
    }
    HMODULE m_hModule = nullptr;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

TEST_F(ShippedModuleTest, TheSettingsDialog)
{
    const Dialog dialog = ReadDialog(m_hModule, IDD_ZIZUZO_PAGE);
    // The whole style is compared, so an extra bit fails the test just as a missing one does.
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | DS_CONTROL | DS_SETFONT), dialog.dwStyle);
    EXPECT_EQ(173, dialog.cx);
    EXPECT_EQ(109, dialog.cy);
    EXPECT_EQ(8, dialog.wPointSize);
    EXPECT_EQ("MS Shell Dlg", dialog.font);
    // UDS_AUTOBUDDY takes the control before the spin as its buddy, so edit 1061 has to come
    // directly before spin 1060 in the table. UDS_NOTHOUSANDS keeps 1000 from being shown with a
    // separator.
    const DWORD updown = UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
    ExpectControls(
        {
            {-1, "button", "Edge Enhance correction", kChild | BS_GROUPBOX, 0, 7, 9, 153, 54},
            {1062, "button", "&Enable", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 14, 21, 37, 9},
            {1063, "button", "Enable &Multiplier:", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 15, 40, 69, 10},
            {1061, "edit", "", kChild | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 0, 90, 38, 45,
             14},
            {1060, "msctls_updown32", "Spin1", kChild | updown, 0, 130, 20, 11, 14},
            {1045, "static", "", kChild | SS_LEFT | SS_NOTIFY, 0, 7, 66, 153, 38},
        },
        dialog.controls);
}

TEST_F(ShippedModuleTest, TheAboutDialog)
{
    const Dialog dialog = ReadDialog(m_hModule, IDD_ABOUT_PAGE);
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | DS_CENTER | DS_CONTROL | DS_SETFONT), dialog.dwStyle);
    EXPECT_EQ(177, dialog.cx);
    EXPECT_EQ(99, dialog.cy);
    EXPECT_EQ(10, dialog.wPointSize);
    // FW_NORMAL and DEFAULT_CHARSET aren't zero, so these checks pass only if the template was
    // read as an extended one.
    EXPECT_EQ(FW_NORMAL, dialog.wWeight);
    EXPECT_EQ(0, dialog.bItalic);
    EXPECT_EQ(DEFAULT_CHARSET, dialog.bCharSet);
    EXPECT_EQ("MS Sans Serif", dialog.font);
    const DWORD text = kChild | SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY | WS_GROUP;
    // "#5241" is how StringOrOrdinal() gives an ordinal: the static control names its icon by
    // resource number instead of carrying text.
    ExpectControls(
        {
            {5243, "static", "#5241", kChild | SS_ICON | SS_NOTIFY, 0, 80, 6, 20, 20},
            {5244, "static", "VOXA Multimedia Processor", text, 0, 1, 27, 174, 11},
            {5245, "static", "Copyright (C) 2024 Quillon Software", text, 0, 11, 37, 155, 11},
            {-1, "static", "All rights reserved.", text, 0, 55, 51, 66, 11},
            {5242, "static", "www.quillon.com", text, WS_EX_STATICEDGE | WS_EX_TRANSPARENT, 47, 81, 83, 12},
        },
        dialog.controls);
}

TEST_F(ShippedModuleTest, TheStrings)
{
    const std::string spinHelp =
        "The multiplication factor value.\nPossible values range from 50 to 1000. "
        "Increasing the multiplier value will increase the brightness.";
    struct Case {
        UINT id;
        std::string text;
    };
    const Case cases[] = {
        {1, "About"},
        {1010, "Edge Enhance Settings."},
        {1060, spinHelp},
        {1061, spinHelp},
        {1062, "Check to enable Edge Enhance effect."},
        {1063, "Check to enable factor multiplication."},
        {1045, ""},
    };
    for (const Case& c : cases) {
        char szText[512] = {};
        // The buffer is zeroed on each pass, so an id without a string compares as "", which is
        // what the row for 1045 expects.
        LoadStringA(m_hModule, c.id, szText, sizeof(szText));
        EXPECT_EQ(c.text, szText) << c.id;
    }
}

// GRPICONDIR with its entries, as a module holds an icon group.
#pragma pack(push, 2)
struct IconGroupEntry {
    // Packed to 2, an entry takes 4 + 4 + 4 + 2 = 14 bytes, as in the resource. Default packing
    // would pad it to 16, and the copy would read past the entry.
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)

TEST_F(ShippedModuleTest, TheIconIsOne32By32ImageOf16Colours)
{
    // Type 14 is RT_GROUP_ICON, that is RT_ICON (3) plus 11. The group only describes the images;
    // the pixels are in separate RT_ICON resources.
    const HRSRC hGroup = FindResourceA(m_hModule, MAKEINTRESOURCEA(IDI_ABOUT_ICON), MAKEINTRESOURCEA(14));
    ASSERT_NE(nullptr, hGroup);
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(m_hModule, hGroup)));
    WORD header[3];
    std::memcpy(header, p, sizeof(header));
    EXPECT_EQ(1, header[1]) << "an icon";
    // The third word counts the entries. With exactly one, the entry copied next is the whole
    // list.
    ASSERT_EQ(1, header[2]) << "one image";
    IconGroupEntry entry;
    std::memcpy(&entry, p + sizeof(header), sizeof(entry));
    EXPECT_EQ(32, entry.bWidth);
    EXPECT_EQ(32, entry.bHeight);
    EXPECT_EQ(16, entry.bColorCount);
    EXPECT_EQ(4, entry.wBitCount);
    // In a module the entry ends with the image's resource id, where an icon file has an offset,
    // so the image is found by a second lookup.
    const HRSRC hImage = FindResourceA(m_hModule, MAKEINTRESOURCEA(entry.nId), MAKEINTRESOURCEA(3));
    ASSERT_NE(nullptr, hImage);
    BITMAPINFOHEADER bmi;
    // The image resource starts directly with its bitmap header, with no file header before it.
    // Its height covers both bitmaps: 32 colour rows and 32 mask rows make 64.
    std::memcpy(&bmi, LockResource(LoadResource(m_hModule, hImage)), sizeof(bmi));
    EXPECT_EQ(32, bmi.biWidth);
    EXPECT_EQ(64, bmi.biHeight) << "colour rows and mask rows";
    EXPECT_EQ(4, bmi.biBitCount);
}

}  // namespace
