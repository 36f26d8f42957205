// The filter's three settings as one value, in the settings record's order:
// what one frame is processed with, what the settings page shows and what a
// tool's command line sets. No Windows headers: native tools use it too.
#pragma once

#include <cstdint>

namespace pxv {

// The multiplier that leaves the kernel's response as it is (percent): what
// a frame uses while EnableMultiplier is off.
constexpr std::int32_t kNeutralMultiplier = 100;

struct EnhanceSettings {
    std::int32_t lMultiplier = kNeutralMultiplier;  // percent
    // VARIANT_BOOL values as the settings store them: zero is false.
    std::int16_t bEnableMultiplier = -1;
    std::int16_t bEnabled = -1;  // zero: frames are copied unchanged

    // The multiplier a frame is enhanced with.
    constexpr std::int32_t Factor() const
    {
        return bEnableMultiplier != 0 ? lMultiplier : kNeutralMultiplier;
    }
};

}  // namespace pxv
