// Where pxvplay puts its two windows, the video window and the filter's
// property frame, in the work area of one monitor: side by side, the frame
// to the right of the video, when the video fits beside the frame at its own
// size or scaled down (its picture keeps its shape); on a screen too small
// for a useful picture beside the frame, the video fills the work area and
// the frame lies over its bottom right corner. Neither window ever reaches
// past the work area; a frame larger than it keeps its top left corner (its
// caption) inside.
#pragma once

#include <windows.h>

struct PlayLayout {
    RECT video;
    RECT frame;
    bool bSideBySide;
};

// picture: the video's own size; chrome: what the video window's border and
// caption add to it; frame: the property frame's size.
PlayLayout LayOutPlayWindows(const RECT& workArea, SIZE picture, SIZE chrome, SIZE frame);
