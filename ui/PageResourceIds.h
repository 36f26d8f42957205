// Resource and control identifiers of the two property pages, shared by the
// resource script and the pages' code. Plain defines: the resource compiler
// reads this file too.
#pragma once

// The settings page: dialog 3, title string 1010.
#define IDD_ZIZUZO_PAGE 3
#define IDS_ZIZUZO_PAGE_TITLE 1010
// Its controls. The help texts are the strings with the same ids as the
// controls they describe (1060 to 1063); the help area has none.
#define IDC_HELP_TEXT 1045
#define IDC_MULTIPLIER_SPIN 1060
#define IDC_MULTIPLIER_EDIT 1061
#define IDC_ENABLE 1062
#define IDC_ENABLE_MULTIPLIER 1063

// The About page: dialog 5240, title string 1, icon 5241.
#define IDD_ABOUT_PAGE 5240
#define IDS_ABOUT_PAGE_TITLE 1
#define IDI_ABOUT_ICON 5241
#define IDC_ABOUT_LINK 5242
#define IDC_ABOUT_ICON 5243
#define IDC_ABOUT_CAPTION 5244
#define IDC_ABOUT_RIGHTS 5245
