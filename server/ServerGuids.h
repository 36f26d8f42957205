// The filter category that registration creates and puts the filter in.
// Chosen once, unrelated to the class identifiers: graph tools and scripts
// that list "ZOKA Video Processors" depend on it, so it never changes.
//
// | name                              | GUID                                 |
// | CLSID_ZokaVideoProcessorsCategory | C315FEC1-859F-466C-9711-827C34961E78 |
#pragma once

#include <windows.h>
#include <guiddef.h>

// {C315FEC1-859F-466C-9711-827C34961E78}
DEFINE_GUID(CLSID_ZokaVideoProcessorsCategory, 0xc315fec1, 0x859f, 0x466c, 0x97, 0x11, 0x82, 0x7c, 0x34, 0x96,
            0x1e, 0x78);
