#include "ZizUzoMemory.h"

#include <cstring>

namespace ZizUzoMemory {
namespace {

constexpr size_t kMultiplierAt = 0;
constexpr size_t kEnableMultiplierAt = 4;
constexpr size_t kEnabledAt = 6;

}  // namespace

HRESULT Write(const ZizUzoSettings& settings, char* pMem, long* lSize) noexcept
{
    if (!pMem) {
        // How a caller learns the size of the image.
        if (!lSize) return E_POINTER;
        *lSize = kImageSize;
        return S_OK;
    }
    if (IsBadWritePtr(pMem, kImageSize)) return E_POINTER;
    // One load of each field, so the image holds whole values.
    const LONG lMultiplier = settings.Multiplier();
    const VARIANT_BOOL bEnableMultiplier = settings.EnableMultiplier();
    const VARIANT_BOOL bEnabled = settings.Enabled();
    std::memcpy(pMem + kMultiplierAt, &lMultiplier, sizeof lMultiplier);
    std::memcpy(pMem + kEnableMultiplierAt, &bEnableMultiplier, sizeof bEnableMultiplier);
    std::memcpy(pMem + kEnabledAt, &bEnabled, sizeof bEnabled);
    return S_OK;
}

HRESULT Load(ZizUzoSettings& settings, const char* pMem) noexcept
{
    // A null pMem is not readable either.
    if (IsBadReadPtr(pMem, kImageSize)) return E_POINTER;
    LONG lMultiplier = 0;
    VARIANT_BOOL bEnableMultiplier = 0;
    VARIANT_BOOL bEnabled = 0;
    std::memcpy(&lMultiplier, pMem + kMultiplierAt, sizeof lMultiplier);
    std::memcpy(&bEnableMultiplier, pMem + kEnableMultiplierAt, sizeof bEnableMultiplier);
    std::memcpy(&bEnabled, pMem + kEnabledAt, sizeof bEnabled);
    settings.put_Multiplier(lMultiplier);  // clamps
    settings.put_EnableMultiplier(bEnableMultiplier);
    settings.put_Enabled(bEnabled);
    return S_OK;
}

}  // namespace ZizUzoMemory
