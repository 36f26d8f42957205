// The note both tools give when PXV_ENGINE_PATHS names something that is not
// an engine path: the engine ignores such names, so a typing error would
// silently leave a slower path running.
#pragma once

#include "EdgeEnhance.h"
#include "EnginePathMask.h"

#include <string>
#include <vector>

namespace pxv {

// Empty when list (the variable's value, or null) names engine paths only.
inline std::string EnginePathNote(const char* list)
{
    const std::vector<std::string> unknown = EngineMaskUnknownNames(list);
    if (unknown.empty()) return std::string();
    std::string names;
    for (const std::string& name : unknown) names += (names.empty() ? "'" : ", '") + name + "'";
    return "PXV_ENGINE_PATHS names " + names + (unknown.size() == 1 ? ", which is" : ", which are") +
           " not an engine path (the paths are scalar, sse2 and avx2); the " +
           EnginePathName(SelectedEnginePath()) + " path runs";
}

}  // namespace pxv
