// The path mask that PXV_ENGINE_PATHS gives, parsed where tests can reach it.
#pragma once

#include "EdgeEnhance.h"

namespace pxv {

// Whether mask (the variable's value, or null) allows path: no mask, or an
// empty one, allows every path; the scalar path is always allowed; any other
// path when its name is one of the mask's comma-separated items.
bool EngineMaskAllows(const char* mask, EnginePath path);

}  // namespace pxv
