#include "ZizUzoMemory.h"

#include "ZizUzoPacked.h"

namespace ZizUzoMemory {
namespace {

constexpr ZizUzoPacked::Layout kLayout{/*multiplierAt=*/0, /*enableMultiplierAt=*/4, /*enabledAt=*/6};
static_assert(ZizUzoPacked::IsWhole(kLayout) && ZizUzoPacked::kSize == static_cast<std::size_t>(kImageSize),
              "the 8-byte image");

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
    ZizUzoPacked::Pack(settings.Read(), kLayout, pMem);
    return S_OK;
}

HRESULT Load(ZizUzoSettings& settings, const char* pMem) noexcept
{
    // A null pMem is not readable either.
    if (IsBadReadPtr(pMem, kImageSize)) return E_POINTER;
    const pxv::EnhanceSettings stored = ZizUzoPacked::Unpack(pMem, kLayout);
    settings.put_Multiplier(stored.lMultiplier);  // clamps
    settings.put_EnableMultiplier(stored.bEnableMultiplier);
    settings.put_Enabled(stored.bEnabled);
    return S_OK;
}

}  // namespace ZizUzoMemory
