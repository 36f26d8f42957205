// Media types as a hostile or careless peer hands them over: real and random
// GUIDs, format blocks of any length and bytes, absurd bitmap fields and
// palettes that end early. The format block always lies flush against an
// inaccessible page, so a read one byte past it faults.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <random>
#include <string>

#include "MediaTestSupport.h"

namespace pxv::test::fuzz {

class CTypeGenerator {
public:
    CTypeGenerator();

    // A new type from the case's generator; valid until the next call.
    AM_MEDIA_TYPE* Next(std::mt19937_64& rng);
    // What the last type was, for a failure message.
    std::string Describe() const;

    // The largest format block generated.
    static constexpr std::size_t kMaxFormat = 8192;

private:
    void FillFormat(std::mt19937_64& rng, BYTE* pb, std::size_t cb);

    pxv::test::GuardedBuffer m_region{kMaxFormat};
    AM_MEDIA_TYPE m_mt{};
};

// Whether a type meets the rules every accepted input type must meet: video
// in a VIDEOINFOHEADER block, 24-bit RGB, or 8-bit whose palette lies inside
// the block and is all grey.
bool MeetsInputRules(const AM_MEDIA_TYPE& mt);

}  // namespace pxv::test::fuzz
