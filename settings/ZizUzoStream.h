// The filter's IPersistStream data, 32 bytes:
//
// | offset | size | content                                                   |
// | 0      | 24   | version header: the version as 12 UTF-16LE characters,     |
// |        |      | formatted "%011d " (this filter writes version 0)          |
// | 24     | 4    | Multiplier (signed 32-bit, little-endian)                  |
// | 28     | 2    | Enabled                                                    |
// | 30     | 2    | EnableMultiplier                                           |
//
// The version header belongs to dshow/ (PersistStream.h): CPersistStream
// writes it in Save, and the filter's Load reads it with ReadVersionHeader;
// the 8-byte payload is the filter's. The two flags stand in
// the opposite order in the memory image (ZizUzoMemory.h).
#pragma once

#include "ZizUzoSettings.h"

#include <objidl.h>

#include "PersistStream.h"

namespace ZizUzoStream {

constexpr ULONG kPayloadSize = 8;                                           // the filter's SizeMax
constexpr ULONG kStreamSize = CPersistStream::kHeaderBytes + kPayloadSize;  // GetSizeMax

// WriteToStream: E_POINTER for a null stream; otherwise one Write of the
// 8-byte payload (Multiplier, Enabled, EnableMultiplier) and its result.
HRESULT WritePayload(const ZizUzoSettings& settings, IStream* pStream) noexcept;

// ReadFromStream: E_POINTER for a null stream; one Read of 8 bytes. A failed
// Read gives its failure, a payload shorter than 8 bytes gives
// VFW_E_INVALID_FILE_FORMAT; in both cases nothing changes. Otherwise stores
// Enabled, EnableMultiplier and Multiplier (clamped) and gives S_OK.
HRESULT ReadPayload(ZizUzoSettings& settings, IStream* pStream) noexcept;

}  // namespace ZizUzoStream
