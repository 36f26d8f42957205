/*
 * Carries the three settings between the live record and eight stream bytes, using one layout for
 * both directions so that what is written reads back into the same fields; loading stores nothing
 * until all eight bytes are in.
 */
#include "ZizUzoStream.h"

#include <vfwmsgs.h>

#include "ZizUzoPacked.h"

namespace ZizUzoStream {
namespace {

// Multiplier 100 with Enabled -1 and EnableMultiplier 0 makes the bytes 64 00 00 00 FF FF 00 00.
constexpr ZizUzoPacked::Layout kLayout{/*multiplierAt=*/0, /*enableMultiplierAt=*/6, /*enabledAt=*/4};
static_assert(ZizUzoPacked::IsWhole(kLayout) && ZizUzoPacked::kSize == kPayloadSize, "the 8-byte payload");

}  // namespace

HRESULT WritePayload(const ZizUzoSettings& settings, IStream* pStream) noexcept
{
    if (!pStream) return E_POINTER;
    BYTE payload[kPayloadSize];
    ZizUzoPacked::Pack(settings.Read(), kLayout, payload);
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
    const pxv::EnhanceSettings stored = ZizUzoPacked::Unpack(payload, kLayout);
    settings.put_Enabled(stored.bEnabled);
    settings.put_EnableMultiplier(stored.bEnableMultiplier);
    settings.put_Multiplier(stored.lMultiplier);  // clamps
    return S_OK;
}

}  // namespace ZizUzoStream
