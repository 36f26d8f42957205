// The blue text on the dialog's face colour of the settings page's help
// area and the About page's link.
#pragma once

#include <windows.h>

// Answers WM_CTLCOLORSTATIC for such a control: blue text drawn without a
// background, on the face colour's system brush.
inline INT_PTR PaintBlueOnFace(WPARAM wParamDc)
{
    const HDC hdc = reinterpret_cast<HDC>(wParamDc);
    SetTextColor(hdc, RGB(0, 0, 230));
    SetBkMode(hdc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}
