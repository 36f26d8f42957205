// The progress bar of pxvenhance on stderr: one line, rewritten in place a
// few times a second, with the share of the input done (the graph's
// position against its duration), the frames written and the frames per
// second so far.
#pragma once

#include <string>

#include "EnhanceGraph.h"

// The line's text without the carriage return, at most 79 characters.
std::wstring FormatProgress(const RunProgress& progress);

class CProgressBar {
public:
    explicit CProgressBar(bool bVisible) : m_bVisible(bVisible) {}

    void Update(const RunProgress& progress);
    // Draws the last state and ends the line, so that what follows starts
    // on a line of its own.
    void Finish(const RunProgress& progress);
    // Ends a line that was drawn, without drawing again.
    void Break();

private:
    bool m_bVisible;
    bool m_bDrawn = false;
};
