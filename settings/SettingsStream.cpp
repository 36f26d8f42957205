/*
 * Converts the settings and a version number to and from their stream bytes. Nothing here seeks:
 * each function starts at the stream's current position, so a reader must consume the version
 * header before the payload. Payload fields pass through a local byte buffer, while the header is
 * text that is parsed until its terminator.
 */
#include "SettingsStream.h"

#include <vfwmsgs.h>

#include <cstdio>
#include <cstring>

namespace ZizUzoStream {
namespace {

constexpr size_t kMultiplierAt = 0;
constexpr size_t kEnabledAt = 4;
constexpr size_t kEnableMultiplierAt = 6;
constexpr ULONG kVersionChars = kVersionHeaderSize / sizeof(WCHAR);

bool EndsVersion(WCHAR ch) noexcept
{
    return ch == L'\0' || ch == L'\t' || ch == L'\n' || ch == L'\r' || ch == L' ';
}

}  // namespace

HRESULT WritePayload(const ZizUzoSettings& settings, IStream* pStream) noexcept
{
    if (!pStream)
        return E_POINTER;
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
    if (!pStream)
        return E_POINTER;
    BYTE payload[kPayloadSize] = {};
    ULONG cbRead = 0;
    // Read can succeed with fewer bytes than asked (S_FALSE passes the FAILED test), so cbRead
    // decides whether the payload is whole.
    const HRESULT hr = pStream->Read(payload, kPayloadSize, &cbRead);
    if (FAILED(hr))
        return hr;
    // A truncated stream is a broken file, not a successful load.
    if (cbRead < kPayloadSize)
        return VFW_E_INVALID_FILE_FORMAT;
    LONG lMultiplier = 0;
    VARIANT_BOOL bEnabled = 0;
    VARIANT_BOOL bEnableMultiplier = 0;
    std::memcpy(&lMultiplier, payload + kMultiplierAt, sizeof lMultiplier);
    std::memcpy(&bEnabled, payload + kEnabledAt, sizeof bEnabled);
    std::memcpy(&bEnableMultiplier, payload + kEnableMultiplierAt, sizeof bEnableMultiplier);
    settings.put_Enabled(bEnabled);
    settings.put_EnableMultiplier(bEnableMultiplier);
    settings.put_Multiplier(lMultiplier);   // clamps
    return S_OK;
}

HRESULT WriteVersionHeader(IStream* pStream, DWORD dwVersion) noexcept
{
    if (!pStream)
        return E_POINTER;
    char szText[kVersionChars + 1] = {};
    // The width of 11 counts the sign, so even -2147483648 fits and the text is always 12
    // characters; the array's extra element holds the NUL, which is not streamed. Version
    // 0xFFFFFFFF becomes "-0000000001 ".
    std::snprintf(szText, sizeof szText, "%011d ", static_cast<int>(dwVersion));
    WCHAR header[kVersionChars];
    for (ULONG i = 0; i < kVersionChars; ++i)
        header[i] = static_cast<WCHAR>(static_cast<unsigned char>(szText[i]));
    return pStream->Write(header, kVersionHeaderSize, nullptr);
}

HRESULT ReadVersionHeader(IStream* pStream, DWORD* pdwVersion) noexcept
{
    if (!pStream || !pdwVersion)
        return E_POINTER;
    DWORD dwValue = 0;
    bool bNegative = false;
    // Single-character reads leave the stream just past the terminator, even when the header is
    // shorter than 12 characters.
    for (ULONG i = 0; i < kVersionChars; ++i) {
        WCHAR ch = 0;
        ULONG cbRead = 0;
        const HRESULT hr = pStream->Read(&ch, sizeof ch, &cbRead);
        if (FAILED(hr))
            return hr;
        if (cbRead != sizeof ch)
            return VFW_E_INVALID_FILE_FORMAT;
        // Unsigned negation undoes the signed formatting: "-0000000001 " collects 1, and 0u - 1
        // gives 0xFFFFFFFF. A terminator with no digits before it yields 0.
        if (EndsVersion(ch)) {
            *pdwVersion = bNegative ? 0u - dwValue : dwValue;
            return S_OK;
        }
        // A minus sign counts only as the first character; digits accumulate modulo 2^32.
        if (ch == L'-' && i == 0)
            bNegative = true;
        else if (ch >= L'0' && ch <= L'9')
            dwValue = dwValue * 10 + static_cast<DWORD>(ch - L'0');
        else
            return VFW_E_INVALID_FILE_FORMAT;
    }
    return VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace ZizUzoStream
