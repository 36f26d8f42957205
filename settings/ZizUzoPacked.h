// The three settings as 8 packed little-endian bytes: the form both the
// memory image (ZizUzoMemory.h) and the stream payload (ZizUzoStream.h) use.
// The multiplier is a signed 32-bit value, each flag a 16-bit VARIANT_BOOL;
// where each field stands is the form's own choice (its Layout), since the
// two forms order the flags differently and files of both exist.
#pragma once

#include <cstddef>
#include <cstring>

#include "EnhanceSettings.h"

namespace ZizUzoPacked {

constexpr std::size_t kSize = 8;

struct Layout {
    std::size_t multiplierAt;
    std::size_t enableMultiplierAt;
    std::size_t enabledAt;
};

// Every field of a layout lies inside the 8 bytes and overlaps no other.
constexpr bool IsWhole(const Layout& layout)
{
    const std::size_t m = layout.multiplierAt;
    const std::size_t a = layout.enableMultiplierAt;
    const std::size_t b = layout.enabledAt;
    const bool bInside = m + 4 <= kSize && a + 2 <= kSize && b + 2 <= kSize;
    const bool bApartFromMultiplier = (a + 2 <= m || a >= m + 4) && (b + 2 <= m || b >= m + 4);
    const bool bFlagsApart = a + 2 <= b || b + 2 <= a;
    return bInside && bApartFromMultiplier && bFlagsApart;
}

// memcpy rather than casts: the bytes come from callers and streams with no
// alignment promised.
inline void Pack(const pxv::EnhanceSettings& settings, const Layout& layout, void* pBytes) noexcept
{
    auto* p = static_cast<unsigned char*>(pBytes);
    std::memcpy(p + layout.multiplierAt, &settings.lMultiplier, sizeof settings.lMultiplier);
    std::memcpy(p + layout.enableMultiplierAt, &settings.bEnableMultiplier,
                sizeof settings.bEnableMultiplier);
    std::memcpy(p + layout.enabledAt, &settings.bEnabled, sizeof settings.bEnabled);
}

// The fields as stored: the multiplier is not clamped here, the settings
// record does that when it is put.
inline pxv::EnhanceSettings Unpack(const void* pBytes, const Layout& layout) noexcept
{
    const auto* p = static_cast<const unsigned char*>(pBytes);
    pxv::EnhanceSettings settings;
    std::memcpy(&settings.lMultiplier, p + layout.multiplierAt, sizeof settings.lMultiplier);
    std::memcpy(&settings.bEnableMultiplier, p + layout.enableMultiplierAt,
                sizeof settings.bEnableMultiplier);
    std::memcpy(&settings.bEnabled, p + layout.enabledAt, sizeof settings.bEnabled);
    return settings;
}

}  // namespace ZizUzoPacked
