#include "Progress.h"

#include <cwchar>

#include "Messages.h"

namespace {

constexpr int kBarWidth = 30;
constexpr double kMaxRate = 99999.9;  // keeps the line within 79 columns

}  // namespace

std::wstring FormatProgress(const RunProgress& progress)
{
    wchar_t text[128];
    double fps = progress.seconds > 0 ? progress.frames / progress.seconds : 0.0;
    if (fps > kMaxRate) fps = kMaxRate;
    if (progress.duration > 0) {
        LONGLONG position = progress.position < 0 ? 0 : progress.position;
        if (position > progress.duration) position = progress.duration;
        const int percent = static_cast<int>(position * 100 / progress.duration);
        const int filled = static_cast<int>(position * kBarWidth / progress.duration);
        std::wstring bar(static_cast<std::size_t>(filled), L'#');
        bar.append(static_cast<std::size_t>(kBarWidth - filled), L'.');
        std::swprintf(text, 128, L"[%ls] %3d%%  %lu frames  %.1f fps", bar.c_str(), percent,
                      static_cast<unsigned long>(progress.frames), fps);
    } else {
        std::swprintf(text, 128, L"%lu frames  %.1f fps", static_cast<unsigned long>(progress.frames), fps);
    }
    return text;
}

void CProgressBar::Update(const RunProgress& progress)
{
    if (!m_bVisible) return;
    // Trailing blanks wipe what a longer line before left behind.
    WriteStderr(L"\r" + FormatProgress(progress) + L"   ");
    m_bDrawn = true;
}

void CProgressBar::Finish(const RunProgress& progress)
{
    Update(progress);
    Break();
}

void CProgressBar::Break()
{
    if (m_bDrawn) WriteStderr(L"\n");
    m_bDrawn = false;
}
