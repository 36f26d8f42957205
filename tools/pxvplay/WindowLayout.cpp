#include "WindowLayout.h"

#include <algorithm>

namespace {

constexpr LONG kGap = 8;      // between the video and the frame
constexpr LONG kEdge = 8;     // at least this far from the work area's edges
constexpr LONG kOffset = 40;  // from the top left corner, where there is room
// A picture beside the frame smaller than this many pixels is of little use:
// the frame goes over a larger one instead.
constexpr long long kUsefulPicture = 192 * 108;

LONG Width(const RECT& rect)
{
    return rect.right - rect.left;
}

LONG Height(const RECT& rect)
{
    return rect.bottom - rect.top;
}

// The picture scaled down, its shape kept, to fit into room (never up).
SIZE FitPicture(SIZE picture, SIZE room)
{
    const LONG cx = std::max<LONG>(picture.cx, 1);
    const LONG cy = std::max<LONG>(picture.cy, 1);
    if (cx <= room.cx && cy <= room.cy) return {cx, cy};
    if (room.cx <= 0 || room.cy <= 0) return {1, 1};
    // Whichever side limits: compare room.cx / cx with room.cy / cy exactly.
    const bool bWidthLimits = static_cast<long long>(room.cx) * cy <= static_cast<long long>(room.cy) * cx;
    SIZE fitted = bWidthLimits ? SIZE{room.cx, static_cast<LONG>(static_cast<long long>(cy) * room.cx / cx)}
                               : SIZE{static_cast<LONG>(static_cast<long long>(cx) * room.cy / cy), room.cy};
    fitted.cx = std::max<LONG>(fitted.cx, 1);
    fitted.cy = std::max<LONG>(fitted.cy, 1);
    return fitted;
}

// The offset of a block of the given length from the start of an area of
// length area: kOffset where that leaves room, less where it does not.
LONG Offset(LONG length, LONG area)
{
    return std::clamp<LONG>((area - length) / 2, 0, kOffset);
}

// rect moved (not resized) into area; where it is larger than area, its top
// left corner goes to area's.
RECT MoveInto(RECT rect, const RECT& area)
{
    const LONG cx = Width(rect), cy = Height(rect);
    const LONG left = std::max(std::min(rect.left, area.right - cx), area.left);
    const LONG top = std::max(std::min(rect.top, area.bottom - cy), area.top);
    return {left, top, left + cx, top + cy};
}

RECT AtSize(LONG left, LONG top, SIZE size)
{
    return {left, top, left + size.cx, top + size.cy};
}

}  // namespace

PlayLayout LayOutPlayWindows(const RECT& workArea, SIZE picture, SIZE chrome, SIZE frame)
{
    const LONG cxArea = Width(workArea) - 2 * kEdge, cyArea = Height(workArea) - 2 * kEdge;
    const RECT inner = {workArea.left + kEdge, workArea.top + kEdge, workArea.right - kEdge,
                        workArea.bottom - kEdge};

    PlayLayout layout = {};
    const SIZE beside = FitPicture(picture, {cxArea - kGap - frame.cx - chrome.cx, cyArea - chrome.cy});
    const bool bWhole = beside.cx == std::max<LONG>(picture.cx, 1);
    layout.bSideBySide = bWhole || static_cast<long long>(beside.cx) * beside.cy >= kUsefulPicture;
    if (layout.bSideBySide) {
        const SIZE video = {beside.cx + chrome.cx, beside.cy + chrome.cy};
        const LONG left = inner.left + Offset(video.cx + kGap + frame.cx, cxArea);
        const LONG top = inner.top + Offset(std::max(video.cy, frame.cy), cyArea);
        layout.video = AtSize(left, top, video);
        layout.frame = AtSize(layout.video.right + kGap, top, frame);
    } else {
        const SIZE whole = FitPicture(picture, {cxArea - chrome.cx, cyArea - chrome.cy});
        const SIZE video = {whole.cx + chrome.cx, whole.cy + chrome.cy};
        layout.video =
            AtSize(inner.left + Offset(video.cx, cxArea), inner.top + Offset(video.cy, cyArea), video);
        layout.frame = AtSize(layout.video.right - frame.cx, layout.video.bottom - frame.cy, frame);
    }
    // The edges are a courtesy; the work area is the bound.
    layout.video = MoveInto(layout.video, workArea);
    layout.frame = MoveInto(layout.frame, workArea);
    return layout;
}
