// The filter's display name, "VOXA Video Edge Enhance Filter": what
// IPXMFilterName gives, the INI section's name, the class table's and the
// filter mapper's name, the base of the pages' class names and the settings
// page's caption until it hears the filter's own, the version resource's
// description and product name, the type library's help strings and the
// tools' texts. One literal, in both character widths.
//
// The resource compiler and widl read this file too: the macro is all they
// see, the C++ constants stay out of their way.
#pragma once

#define PXV_ZIZUZO_DISPLAY_NAME "VOXA Video Edge Enhance Filter"

#if defined(__cplusplus) && !defined(RC_INVOKED)
constexpr char kZizUzoDisplayNameA[] = PXV_ZIZUZO_DISPLAY_NAME;
constexpr wchar_t kZizUzoDisplayName[] = L"" PXV_ZIZUZO_DISPLAY_NAME;
#endif
