/*
 * Builds random media types that are mostly close to valid, and judges whether a type meets the
 * conditions for being accepted. Next draws the identifiers first, then a block length, and has
 * FillFormat write the block at the very end of the generator's region. The generator owns both
 * the type and the block and reuses them, so a result lasts until the next call. MeetsInputRules
 * reads a finished type on its own, without knowing how it was generated.
 */
#include "TypeGenerator.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include <array>
#include <cstring>
#include <sstream>

namespace pxv::test::fuzz {
namespace {

template <class T, std::size_t N>
const T& Pick(std::mt19937_64& rng, const std::array<T, N>& items)
{
    return items[rng() % N];
}

bool Chance(std::mt19937_64& rng, unsigned percent)
{
    return rng() % 100 < percent;
}

// Fills all 16 bytes from two draws, so a match with a known identifier is practically ruled out.
GUID RandomGuid(std::mt19937_64& rng)
{
    GUID g;
    const std::uint64_t a = rng();
    const std::uint64_t b = rng();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<BYTE*>(&g) + 8, &b, 8);
    return g;
}

// Values of a 32-bit field that break arithmetic: zero, signs, the edges of
// the 16- and 32-bit ranges, and plain random numbers.
LONG AbsurdLong(std::mt19937_64& rng)
{
    // 46341 squared is 2147488281, just past the largest signed 32-bit value, so it catches
    // products of two dimensions; its negative does the same with a sign.
    static constexpr std::array<LONG, 14> kEdges = {
        0, 1, -1, 2, 3, 7, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, LONG(0x80000000), 46341, -46341};
    return Chance(rng, 60) ? Pick(rng, kEdges) : static_cast<LONG>(rng());
}

// Gives 1 to 64, or the negative of that in 15 cases of 100, but not zero.
LONG SmallDimension(std::mt19937_64& rng)
{
    const LONG l = static_cast<LONG>(rng() % 64) + 1;
    return Chance(rng, 15) ? -l : l;
}

GUID MajorType(std::mt19937_64& rng)
{
    // Pointers, because the address of an external GUID is a constant expression while its value
    // need not be. Roughly one type in ten draws from this list and one in ten is random.
    static constexpr std::array<const GUID*, 5> kReal = {&MEDIATYPE_Audio, &MEDIATYPE_Stream, &MEDIATYPE_Text,
                                                         &MEDIATYPE_Interleaved, &GUID_NULL};
    if (Chance(rng, 80)) {
        return MEDIATYPE_Video;
    }
    return Chance(rng, 50) ? *Pick(rng, kReal) : RandomGuid(rng);
}

GUID SubType(std::mt19937_64& rng, bool bEight)
{
    static constexpr std::array<const GUID*, 8> kReal = {
        &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_YUY2,
        &MEDIASUBTYPE_RGB4,  &MEDIASUBTYPE_RGB1,   &MEDIASUBTYPE_ARGB32, &GUID_NULL};
    // The flag steers only this common branch; a type meant as 8-bit can still leave with another
    // subtype.
    if (Chance(rng, 80)) {
        return bEight ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_RGB24;
    }
    return Chance(rng, 50) ? *Pick(rng, kReal) : RandomGuid(rng);
}

GUID FormatType(std::mt19937_64& rng)
{
    static constexpr std::array<const GUID*, 5> kReal = {&FORMAT_VideoInfo2, &FORMAT_WaveFormatEx,
                                                         &FORMAT_None, &FORMAT_MPEGVideo, &GUID_NULL};
    if (Chance(rng, 85)) {
        return FORMAT_VideoInfo;
    }
    return Chance(rng, 60) ? *Pick(rng, kReal) : RandomGuid(rng);
}

// Lengths around the ones that matter: nothing, less than a header, a
// header, a header and part or all of a palette, anything.
std::size_t FormatLength(std::mt19937_64& rng, bool bEight)
{
    // The header takes 88 bytes. The longest result outside case 1 is 88 + 1031 = 1119 bytes, and
    // the region has to hold that as well as kMaxFormat, because Next subtracts the length from
    // the region's end.
    constexpr std::size_t kVih = sizeof(VIDEOINFOHEADER);
    switch (rng() % 8) {
        case 0:
            return rng() % kVih;
        case 1:
            return rng() % CTypeGenerator::kMaxFormat;
        case 2:
            return kVih + rng() % (256 * 4 + 8);  // a palette that may end early
        case 3:
            // Zero to 256 whole palette entries, so the block ends on an entry's edge.
            return kVih + 4 * (rng() % 257);
        default:
            // Half of all draws: 88 + 1024 = 1112 bytes for 8 bits, otherwise the bare header, now
            // and then with up to 15 bytes behind it.
            return bEight ? kVih + 256 * 4 : kVih + (Chance(rng, 20) ? rng() % 16 : 0);
    }
}

}  // namespace

CTypeGenerator::CTypeGenerator() = default;

// Writes exactly cb bytes at pb. Needs m_mt.subtype to be set already, since that decides between
// the grey palette type and the 24-bit one.
void CTypeGenerator::FillFormat(std::mt19937_64& rng, BYTE* pb, std::size_t cb)
{
    const bool bEight = m_mt.subtype == MEDIASUBTYPE_RGB8;
    // Mostly a believable header to mutate, sometimes plain random bytes.
    if (Chance(rng, 10)) {
        for (std::size_t i = 0; i < cb; ++i) {
            pb[i] = static_cast<BYTE>(rng());
        }
        return;
    }
    const LONG w = SmallDimension(rng);
    const LONG h = SmallDimension(rng);
    // The builders are given a positive width; a negative one is put into the finished header
    // afterwards. The height keeps its sign throughout.
    pxv::test::VideoTypeDesc desc =
        bEight ? pxv::test::Grey8Type(w < 0 ? -w : w, h, 256) : pxv::test::Rgb24Type(w < 0 ? -w : w, h);
    if (w < 0) {
        desc.Bmi().biWidth = w;
    }
    BITMAPINFOHEADER& bmi = desc.Bmi();
    // At most one field is spoiled here, and two draws in ten leave the header as built, so that
    // many types get past the first checks.
    switch (rng() % 10) {
        case 0:
            bmi.biWidth = AbsurdLong(rng);
            break;
        case 1:
            bmi.biHeight = AbsurdLong(rng);
            break;
        case 2:
            bmi.biBitCount = static_cast<WORD>(Chance(rng, 50) ? rng() : (rng() % 5) * 8);
            break;
        case 3:
            bmi.biSize = static_cast<DWORD>(AbsurdLong(rng));
            break;
        case 4:
            bmi.biClrUsed = static_cast<DWORD>(AbsurdLong(rng));
            break;
        case 5:
            bmi.biSizeImage = static_cast<DWORD>(AbsurdLong(rng));
            break;
        case 6:
            bmi.biCompression = static_cast<DWORD>(rng() % 4 ? rng() % 4 : rng());
            break;
        case 7:
            desc.Vih().AvgTimePerFrame = static_cast<REFERENCE_TIME>(rng());
            break;
        default:
            break;
    }
    if (bEight && Chance(rng, 30)) {  // one colour among the greys
        RGBQUAD* pPalette = reinterpret_cast<RGBQUAD*>(desc.Palette());
        // The mask is 1 to 255 and so changes red for certain: an entry of 64, 64, 64 with mask 1
        // gets red 65 and is grey no longer.
        pPalette[rng() % 256].rgbRed ^= static_cast<BYTE>(1 + rng() % 255);
    }
    // A few random bytes anywhere.
    for (unsigned n = static_cast<unsigned>(rng() % 3); n > 0 && !desc.format.empty(); --n) {
        desc.format[rng() % desc.format.size()] = static_cast<BYTE>(rng());
    }
    // Only grows, with zero bytes, so the copy cannot read past the vector. A longer block is cut
    // by the copy instead: with cb at 40, the first 40 bytes of the header are all that is
    // written.
    desc.format.resize(std::max(desc.format.size(), cb));
    std::memcpy(pb, desc.format.data(), cb);
}

// The returned pointer refers to the generator's own member, so callers must not free the type or
// its block.
AM_MEDIA_TYPE* CTypeGenerator::Next(std::mt19937_64& rng)
{
    m_mt = AM_MEDIA_TYPE{};
    m_mt.majortype = MajorType(rng);
    const bool bEight = Chance(rng, 40);
    m_mt.subtype = SubType(rng, bEight);
    m_mt.formattype = FormatType(rng);
    // Gives 0, 1 or 2; the last is true as a BOOL without being equal to TRUE.
    m_mt.bFixedSizeSamples = static_cast<BOOL>(rng() % 3);
    m_mt.bTemporalCompression = static_cast<BOOL>(rng() % 3);
    m_mt.lSampleSize = static_cast<ULONG>(AbsurdLong(rng));
    const std::size_t cb = FormatLength(rng, bEight);
    // Counts back from the region's end, so the block's last byte is the region's last byte
    // whatever the length. With cb at 0 the pointer is the end itself.
    BYTE* pb = m_region.data() + m_region.size() - cb;
    FillFormat(rng, pb, cb);
    m_mt.cbFormat = static_cast<ULONG>(cb);
    m_mt.pbFormat = pb;
    // cbFormat stays as it was, so a type can claim 1112 bytes with a null pointer.
    if (Chance(rng, 2)) {  // a block claimed but not given
        m_mt.pbFormat = nullptr;
    } else if (cb == 0 && Chance(rng, 50)) {
        m_mt.pbFormat = nullptr;
    }
    return &m_mt;
}

std::string CTypeGenerator::Describe() const
{
    std::ostringstream os;
    os << "cbFormat " << m_mt.cbFormat << (m_mt.pbFormat ? "" : " (no block)");
    // Reads the header only if the whole of it is there; shorter blocks are described by their
    // length alone.
    if (m_mt.pbFormat && m_mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat)->bmiHeader;
        os << ", biSize " << bmi.biSize << ", " << bmi.biWidth << " x " << bmi.biHeight << " x "
           << bmi.biBitCount << ", biClrUsed " << bmi.biClrUsed << ", biSizeImage " << bmi.biSizeImage;
    }
    return os.str();
}

// The tests use this one way: an accepted type must pass, but a type that passes may still be
// refused. That is why dimensions, for instance, are not looked at.
bool MeetsInputRules(const AM_MEDIA_TYPE& mt)
{
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER)) {
        return false;
    }
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    if (mt.subtype == MEDIASUBTYPE_RGB24) {
        return bmi.biBitCount == 24;
    }
    if (mt.subtype != MEDIASUBTYPE_RGB8 || bmi.biBitCount != 8) {
        return false;
    }
    // Zero colours used means the full 256. The sums are 64-bit because biClrUsed can be
    // 0xFFFFFFFF, and four times that would wrap in 32 bits.
    const std::uint64_t entries = bmi.biClrUsed ? bmi.biClrUsed : 256;
    // bmiHeader starts 48 bytes into the format block. With biSize 40 the palette starts at 88,
    // and 256 entries end at 1112.
    const std::uint64_t offset = 48ull + bmi.biSize;
    if (offset + entries * 4 > mt.cbFormat) {
        return false;
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
        const BYTE* q = mt.pbFormat + offset + i * 4;
        // Grey means equal blue, green and red; the fourth byte of an entry is ignored.
        if (q[0] != q[1] || q[1] != q[2]) {
            return false;
        }
    }
    return true;
}

}  // namespace pxv::test::fuzz
