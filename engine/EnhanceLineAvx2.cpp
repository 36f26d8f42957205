// AVX2 row function: 32 output bytes per step, bit-exact with the reference.
//
// The 8-bit unpacks and the final pack both work within 128-bit halves, so
// the bytes come back in their own order.
//
// Each byte is widened to a 16-bit lane and e = 4c - l - r - u - d computed
// exactly (|e| <= 1020). The product m x e would not fit 16 bits, but the
// output saturates anyway: once |e| >= E = ceil(25600 / m), |m x e / 100| is at
// least 256 and the byte is 0 or 255 whatever the exact value. Clamping e to
// [-E, E] keeps m x e within 26600, so a 16-bit multiply is exact, and
// trunc(p / 100) over that range is a multiply-high by 5243, a shift by 3 and
// a +1 for negative p. The same code serves 8-bit and 24-bit rows: only the
// neighbour distance (bytes per pixel) differs.
#include "EngineRows.h"

#include <immintrin.h>

namespace pxv {
namespace avx2 {
namespace {

constexpr std::int32_t kStep = 32;

struct Scaling {
    __m256i limit;    // E
    __m256i negLimit; // -E
    __m256i factor;   // m
};

Scaling MakeScaling(std::int32_t multiplier)
{
    const std::int32_t limit = (25600 + multiplier - 1) / multiplier;
    return {_mm256_set1_epi16(static_cast<short>(limit)), _mm256_set1_epi16(static_cast<short>(-limit)),
            _mm256_set1_epi16(static_cast<short>(multiplier))};
}

// trunc(m x e / 100) where it matters; something of the right sign and at
// least 256 in size where the output saturates.
inline __m256i Scale(__m256i e, const Scaling& s)
{
    e = _mm256_min_epi16(_mm256_max_epi16(e, s.negLimit), s.limit);
    const __m256i p = _mm256_mullo_epi16(e, s.factor);
    const __m256i q = _mm256_srai_epi16(_mm256_mulhi_epi16(p, _mm256_set1_epi16(5243)), 3);
    return _mm256_sub_epi16(q, _mm256_srai_epi16(p, 15)); // floor -> toward zero for p < 0
}

// 4c - (l + r + u + d) over sixteen 16-bit lanes.
inline __m256i Response(__m256i c, __m256i l, __m256i r, __m256i u, __m256i d)
{
    const __m256i around = _mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_add_epi16(u, d));
    return _mm256_sub_epi16(_mm256_slli_epi16(c, 2), around);
}

template <bool kUnit>
inline __m256i Half(__m256i c, __m256i l, __m256i r, __m256i u, __m256i d, const Scaling& s)
{
    const __m256i e = Response(c, l, r, u, d);
    return _mm256_add_epi16(c, kUnit ? e : Scale(e, s));
}

// Output bytes [o, o + 32) of the row.
template <bool kUnit>
inline void Step(std::uint8_t* dst, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::size_t o, std::size_t bpp, const Scaling& s)
{
    const __m256i zero = _mm256_setzero_si256();
    const auto load = [](const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    };
    const __m256i l = load(current + o);
    const __m256i c = load(current + o + bpp);
    const __m256i r = load(current + o + 2 * bpp);
    const __m256i u = load(previous + o + bpp);
    const __m256i d = load(next + o + bpp);
    const __m256i low = Half<kUnit>(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(l, zero),
                                    _mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(u, zero),
                                    _mm256_unpacklo_epi8(d, zero), s);
    const __m256i high = Half<kUnit>(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(l, zero),
                                     _mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(u, zero),
                                     _mm256_unpackhi_epi8(d, zero), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_packus_epi16(low, high));
}

// Whole steps, then one last step that ends exactly at n and overlaps the one
// before: outputs depend on the lines only, so recomputing bytes is harmless,
// and neither the reads nor the writes pass the row's own bytes.
template <bool kUnit>
void Row(std::uint8_t* dst, const std::uint8_t* previous, const std::uint8_t* current,
         const std::uint8_t* next, std::size_t n, std::size_t bpp, const Scaling& s)
{
    std::size_t o = 0;
    for (; o + kStep <= n; o += kStep)
        Step<kUnit>(dst, previous, current, next, o, bpp, s);
    if (o < n)
        Step<kUnit>(dst, previous, current, next, n - kStep, bpp, s);
}

} // namespace

void EnhanceLine(const std::uint8_t* srcRow, std::int32_t width, std::int32_t bitCount,
                 std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t multiplier)
{
    const std::size_t bpp = BytesPerPixel(bitCount);
    const std::size_t n = width > 0 ? static_cast<std::size_t>(width) * bpp : 0;
    // Rows shorter than one vector, and multipliers outside the range whose
    // scaling is proven exact, take the reference.
    if (n < static_cast<std::size_t>(kStep) || multiplier < 1 || multiplier > kMaxVectorMultiplier) {
        EnhanceLineReference(srcRow, width, bitCount, dstRow, previous, current, next, multiplier);
        return;
    }
    const Scaling s = MakeScaling(multiplier);
    if (multiplier == 100)
        Row<true>(dstRow, previous, current, next, n, bpp, s);
    else
        Row<false>(dstRow, previous, current, next, n, bpp, s);
}

} // namespace avx2
} // namespace pxv
