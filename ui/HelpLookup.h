// Finding and opening a filter's help, given its display name.
//
// The help is either one compiled HTML help file, "zkfilters.chm", with one
// topic per filter under "::/Filters/", or loose pages in a "Filters\"
// folder. The folders to search are the ";"-separated list of the machine's
// registry value HKEY_LOCAL_MACHINE\SOFTWARE\Quillon\DShow\Help "Path",
// written by the help's installer; the folder of this module is the last
// resort for the loose pages. For each listed folder in turn the compiled
// help file wins over the page, the page over the UI page.
//
// Names made from a display name (here "VOXA Video Edge Enhance Filter"):
//
// | name                | built as                              | example                                   |
// | topic name          | the name without spaces, then without | VOXAVideoEdgeEnhanceFilter                |
// |                     | \ / : * ? " < > |                     |                                           |
// | page file           | "Filters\" topic ".htm"               | Filters\VOXAVideoEdgeEnhanceFilter.htm    |
// | UI page file        | "Filters\" topic "_UI.htm"            | Filters\VOXAVideoEdgeEnhanceFilter_UI.htm |
// | compiled help topic | "::/Filters/" topic ".htm"            | ::/Filters/VOXAVideoEdgeEnhanceFilter.htm |
//
// Text is ANSI. A path the search probes (a folder and a file name) holds at
// most kMaxPathChars characters: a longer one counts as not found, so that
// nothing is ever cut short into a different, existing path.
//
// Everything here runs on the user-interface thread that asks for help and
// keeps no state between calls: the registry is read afresh every time.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <cstddef>

namespace help {

constexpr size_t kTextBytes = 260;  // 259 characters and the terminator
constexpr size_t kMaxPathChars = kTextBytes - 1;
constexpr size_t kMaxDisplayNameChars = 260;  // longer names are refused
constexpr size_t kHelpPathBytes = 2600;       // the registry value at most
constexpr char kHelpPathKey[] = "SOFTWARE\\Quillon\\DShow\\Help";
constexpr char kHelpPathValue[] = "Path";
constexpr char kCompiledHelpFile[] = "zkfilters.chm";

// ShowFilterHelp's answers.
constexpr int kHelpOpened = 0;     // a help file was handed to its viewer
constexpr int kHelpNotFound = -1;  // nothing anywhere; the list of files was shown
constexpr int kNameTooLong = -2;   // more than kMaxDisplayNameChars characters, or none
constexpr int kNoHelpPath = -3;    // the registry value cannot be read

// GetPathElement's answers besides 0.
constexpr int kNoSuchElement = -2;
constexpr int kElementTooLong = -3;

// Copies pszSource to pszDest without any ch. 0, or -1 for a null text. The
// two may be the same buffer.
int RemoveChar(LPCSTR pszSource, char ch, LPSTR pszDest);
// The same for the nine characters a file name may not hold.
int RemoveInvalidFileChars(LPCSTR pszSource, LPSTR pszDest);
// 1 + the separators in the list, less one when it ends with a separator;
// never below 0 (an empty list is one empty element). 0, or -1 for null.
int CountPathElements(LPCSTR pszList, char separator, int* pCount);
// Element index of the list: the characters after index separators, up to
// the next separator or the end. 0; -1 for null; kNoSuchElement when the list
// has too few separators; kElementTooLong (pszOut empty) when the element
// does not fit cbOut bytes with its terminator.
int GetPathElement(LPCSTR pszList, int index, char separator, LPSTR pszOut, size_t cbOut);
// Whether a file or folder of that name exists.
bool FileExists(LPCSTR pszPath);
// Hands "file.chm::/topic" to the HTML Help viewer, owned by the desktop.
// -1 for a null path or one of fewer than 4 characters, else 0 whatever the
// viewer answers.
int ShowHtmlHelpTopic(LPCSTR pszPath);
// Opens a document with the shell's "open" verb; -1 / 0 as above.
int OpenDocument(LPCSTR pszPath);

// The topic name, then "_UI" when bWithUI, then ".htm", into cbOut bytes.
// 0; -1 when the name has more than kMaxDisplayNameChars characters or the
// result does not fit; -2 for a null text.
int BuildTopicName(LPCSTR pszDisplayName, LPSTR pszOut, size_t cbOut, BOOL bWithUI);

// Finds and opens the help of the named filter (see the top of this file).
// When nothing is found it shows the list of the files it looked for, owned
// by hwndOwner (none when null), and answers kHelpNotFound; the other
// failures show nothing. The name is copied first: whoever owns it may go
// while the box is open.
int ShowFilterHelp(LPCSTR pszDisplayName, HWND hwndOwner = nullptr);

// What F1 does: the filter's help, or, when it cannot be opened (after the
// list of missing files, if ShowFilterHelp showed one), "Can't find help
// file." captioned with the name. Both boxes are owned by hwndOwner (a page's
// top-level window), or by none once that has gone; the name is copied
// first, so the page that passed it may be released while a box is open.
void ShowFilterHelpForF1(LPCSTR pszDisplayName, HWND hwndOwner);

// The help fields of a page's information record: no document string, the
// page help file name (topic name + ".htm", a task-memory string the frame
// frees; none when it would not fit 260 characters or memory runs out) and
// help context 0. The title and size are left alone.
void FillPageHelpInfo(PROPPAGEINFO* pPageInfo, LPCSTR pszDisplayName);

}  // namespace help
