// The note both tools give when PXV_ENGINE_PATHS names something that is not
// an engine path: the engine ignores such names, so a typing error would
// silently leave a slower path running.
#pragma once

#include "EdgeEnhance.h"

#include <cstring>
#include <string>

namespace pxv {

inline bool IsEnginePathName(const std::string& name)
{
    for (int i = 0; i < kEnginePathCount; ++i)
        if (name == EnginePathName(static_cast<EnginePath>(i))) return true;
    return false;
}

// Empty when list (the variable's value, or null) names engine paths only.
inline std::string EnginePathNote(const char* list)
{
    if (!list) return std::string();
    std::string unknown;
    int count = 0;
    const char* end = list + std::strlen(list);
    for (const char* item = list; item <= end;) {
        const char* comma = std::strchr(item, ',');
        const char* stop = comma ? comma : end;
        const std::string name(item, stop);
        if (!name.empty() && !IsEnginePathName(name)) {
            unknown += (count ? ", '" : "'") + name + "'";
            ++count;
        }
        item = stop + 1;
    }
    if (!count) return std::string();
    return "PXV_ENGINE_PATHS names " + unknown + (count == 1 ? ", which is" : ", which are") +
           " not an engine path (the paths are scalar, sse2 and avx2); the " +
           EnginePathName(SelectedEnginePath()) + " path runs";
}

}  // namespace pxv
