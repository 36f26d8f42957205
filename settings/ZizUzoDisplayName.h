// The filter's display name, "VOXA Video Edge Enhance Filter": what
// IPXMFilterName gives, the INI section's name, the class table's and the
// filter mapper's name, the base of the pages' class names and the settings
// page's caption until it hears the filter's own. One literal, in both
// character widths.
#pragma once

#define PXV_ZIZUZO_DISPLAY_NAME "VOXA Video Edge Enhance Filter"

constexpr char kZizUzoDisplayNameA[] = PXV_ZIZUZO_DISPLAY_NAME;
constexpr wchar_t kZizUzoDisplayName[] = L"" PXV_ZIZUZO_DISPLAY_NAME;
