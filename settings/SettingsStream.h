// The filter's IPersistStream data, 32 bytes:
//
// | offset | size | content                                                   |
// | 0      | 24   | version header: the version as 12 UTF-16LE characters,     |
// |        |      | formatted "%011d " (this filter writes version 0)          |
// | 24     | 4    | Multiplier (signed 32-bit, little-endian)                  |
// | 28     | 2    | Enabled                                                    |
// | 30     | 2    | EnableMultiplier                                           |
//
// The version header belongs to CPersistStream (dshow/), which writes it in
// Save and parses it in Load before it calls the filter's WriteToStream and
// ReadFromStream; the 8-byte payload is the filter's. The two flags stand in
// the opposite order in the memory image (SettingsMemory.h).
#pragma once

#include "ZizUzoSettings.h"

#include <objidl.h>

namespace ZizUzoStream {

constexpr ULONG kPayloadSize = 8;          // the filter's SizeMax
constexpr ULONG kVersionHeaderSize = 24;   // 12 UTF-16 characters
constexpr ULONG kStreamSize = kVersionHeaderSize + kPayloadSize;   // GetSizeMax

// WriteToStream: E_POINTER for a null stream; otherwise one Write of the
// 8-byte payload (Multiplier, Enabled, EnableMultiplier) and its result.
HRESULT WritePayload(const ZizUzoSettings& settings, IStream* pStream) noexcept;

// ReadFromStream: E_POINTER for a null stream; one Read of 8 bytes. A failed
// Read gives its failure, a payload shorter than 8 bytes gives
// VFW_E_INVALID_FILE_FORMAT; in both cases nothing changes. Otherwise stores
// Enabled, EnableMultiplier and Multiplier (clamped) and gives S_OK.
HRESULT ReadPayload(ZizUzoSettings& settings, IStream* pStream) noexcept;

// The version header as CPersistStream writes it: the version formatted
// "%011d " as 12 UTF-16LE characters, in one Write of 24 bytes.
HRESULT WriteVersionHeader(IStream* pStream, DWORD dwVersion) noexcept;

// Reads the version header one UTF-16 character at a time: an optional '-',
// then decimal digits, ended by a NUL, tab, line feed, carriage return or
// space, which is consumed. Any other character, a header longer than the
// 12 characters that "%011d " can give, or a short read gives
// VFW_E_INVALID_FILE_FORMAT; a failed read gives its failure. *pdwVersion is
// written only on success.
HRESULT ReadVersionHeader(IStream* pStream, DWORD* pdwVersion) noexcept;

}  // namespace ZizUzoStream
