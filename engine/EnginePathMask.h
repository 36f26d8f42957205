// The path mask that PXV_ENGINE_PATHS gives, parsed where tests can reach it.
#pragma once

#include <string>
#include <vector>

#include "EdgeEnhance.h"

namespace pxv {

// Whether mask (the variable's value, or null) allows path: no mask, or an
// empty one, allows every path; the scalar path is always allowed; any other
// path when its name is one of the mask's comma-separated items.
bool EngineMaskAllows(const char* mask, EnginePath path);

// The mask's non-empty items that name no engine path, in their order: what
// EngineMaskAllows passes over, so the tools can say so. Empty for a null
// mask.
std::vector<std::string> EngineMaskUnknownNames(const char* mask);

}  // namespace pxv
