#include "ZizUzoStream.h"

#include <vfwmsgs.h>

#include <cstring>

namespace ZizUzoStream {
namespace {

constexpr size_t kMultiplierAt = 0;
constexpr size_t kEnabledAt = 4;
constexpr size_t kEnableMultiplierAt = 6;

}  // namespace

HRESULT WritePayload(const ZizUzoSettings& settings, IStream* pStream) noexcept
{
    if (!pStream) return E_POINTER;
    const LONG lMultiplier = settings.Multiplier();
    const VARIANT_BOOL bEnabled = settings.Enabled();
    const VARIANT_BOOL bEnableMultiplier = settings.EnableMultiplier();
    BYTE payload[kPayloadSize];
    std::memcpy(payload + kMultiplierAt, &lMultiplier, sizeof lMultiplier);
    std::memcpy(payload + kEnabledAt, &bEnabled, sizeof bEnabled);
    std::memcpy(payload + kEnableMultiplierAt, &bEnableMultiplier, sizeof bEnableMultiplier);
    return pStream->Write(payload, kPayloadSize, nullptr);
}

HRESULT ReadPayload(ZizUzoSettings& settings, IStream* pStream) noexcept
{
    if (!pStream) return E_POINTER;
    BYTE payload[kPayloadSize] = {};
    ULONG cbRead = 0;
    const HRESULT hr = pStream->Read(payload, kPayloadSize, &cbRead);
    if (FAILED(hr)) return hr;
    // A truncated stream is a broken file, not a successful load.
    if (cbRead < kPayloadSize) return VFW_E_INVALID_FILE_FORMAT;
    LONG lMultiplier = 0;
    VARIANT_BOOL bEnabled = 0;
    VARIANT_BOOL bEnableMultiplier = 0;
    std::memcpy(&lMultiplier, payload + kMultiplierAt, sizeof lMultiplier);
    std::memcpy(&bEnabled, payload + kEnabledAt, sizeof bEnabled);
    std::memcpy(&bEnableMultiplier, payload + kEnableMultiplierAt, sizeof bEnableMultiplier);
    settings.put_Enabled(bEnabled);
    settings.put_EnableMultiplier(bEnableMultiplier);
    settings.put_Multiplier(lMultiplier);  // clamps
    return S_OK;
}

}  // namespace ZizUzoStream
