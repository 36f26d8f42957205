// The 8-byte memory image of the filter's settings (WriteToMemory,
// LoadFromMemory), little-endian:
//
// | offset | size | content                    |
// | 0      | 4    | Multiplier (signed 32-bit) |
// | 4      | 2    | EnableMultiplier           |
// | 6      | 2    | Enabled                    |
//
// The flags stand in the opposite order in the stream payload
// (ZizUzoStream.h); each form is read back with its own order.
#pragma once

#include "ZizUzoSettings.h"

namespace ZizUzoMemory {

constexpr long kImageSize = 8;

// WriteToMemory(pMem, lSize): with pMem null, reports the image size in
// *lSize (S_OK) or, with lSize null too, gives E_POINTER. With pMem given,
// lSize is neither read nor written, the 8 bytes at pMem must be writable
// (E_POINTER otherwise, nothing written) and receive the image.
HRESULT Write(const ZizUzoSettings& settings, char* pMem, long* lSize) noexcept;

// LoadFromMemory(pMem): E_POINTER, nothing changed, unless the 8 bytes at
// pMem are readable; otherwise applies Multiplier (clamped), EnableMultiplier
// and Enabled in that order and gives S_OK.
HRESULT Load(ZizUzoSettings& settings, const char* pMem) noexcept;

}  // namespace ZizUzoMemory
