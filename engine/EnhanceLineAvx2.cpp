// AVX2 row function: 32 output bytes per step, bit-exact with the reference.
//
// The five bytes around each output are paired up, (c, l), (r, u), (d, c),
// and pmaddubsw turns each pair into a weighted 16-bit sum, so widening and
// weighting are one instruction. The unpacks and the final pack work within
// 128-bit halves, so the bytes come back in their own order. The same code
// serves 8-bit and 24-bit rows: only the neighbour distance (bpp) differs.
//
// Scaling, for a multiplier m:
// - m = a x 100 (the default 100 among them) scales exactly by a, which folds
//   into the weights: output = (4a+1)c - a(l + r + u + d), at most 10455.
// - Any other m in 50..1000: the weights give g x e with g = 2^s, and
//   v = sign(e) x floor(|g e| x K / 2^16) with 2^(16-s) the largest power of
//   two up to 6553500 / m (at most 2^16) and K = ceil(m 2^(16-s) / 100). K is
//   at most m / 100 x 2^(16-s) + 1, so floor(|e| K / 2^(16-s)) overshoots
//   |e| m / 100 by less than 0.0082 for every |e| < 25600 / m + 1: less than
//   the 0.01 step of |e| m / 100, so the floor is exact. Larger |e| give
//   |v| >= 256 either way and the byte saturates. The exhaustive engine test
//   checks every (e, m) pair.
#include "EngineRows.h"

#include <immintrin.h>

namespace pxv {
namespace avx2 {
namespace {

constexpr std::int32_t kStep = 32;

// Per-row constants: weights of the pairs (c, l), (r, u), (d, c) and K.
struct Scaling {
    __m256i centreLeft;
    __m256i rightUp;
    __m256i downCentre;
    __m256i factor;
};

// Byte weights for pmaddubsw: each 16-bit lane gets w0 x (its even byte) +
// w1 x (its odd byte), the bytes unsigned and the weights signed.
inline __m256i Weights(int w0, int w1)
{
    return _mm256_set1_epi16(static_cast<short>((w0 & 0xFF) | ((w1 & 0xFF) << 8)));
}

Scaling MakeWholeScaling(std::int32_t hundreds)
{
    const int a = hundreds;
    return {Weights(4 * a + 1, -a), Weights(-a, -a), Weights(-a, 0), _mm256_setzero_si256()};
}

Scaling MakeScaling(std::int32_t multiplier)
{
    int t = 16;
    while ((multiplier << t) > 6553500)
        --t;
    const int g = 1 << (16 - t); // at most 16: the weights 4g stay within a signed byte
    const std::int32_t k = ((multiplier << t) + 99) / 100;
    return {Weights(4 * g, -g), Weights(-g, -g), Weights(-g, 0),
            _mm256_set1_epi16(static_cast<short>(k))};
}

// Sixteen output lanes from the byte pairs (c, l), (r, u) and (d, c).
template <bool kWhole>
inline __m256i Half(__m256i cl, __m256i ru, __m256i dc, const Scaling& s)
{
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(cl, s.centreLeft),
                                                          _mm256_maddubs_epi16(ru, s.rightUp)),
                                         _mm256_maddubs_epi16(dc, s.downCentre));
    if (kWhole)
        return sum;
    // sum = g x e, |sum| <= 16320; the multiply-high floors |v| toward zero.
    const __m256i v = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(sum), s.factor), sum);
    return _mm256_add_epi16(_mm256_maddubs_epi16(dc, Weights(0, 1)), v);
}

// Output bytes [o, o + 32) of the row.
template <bool kWhole>
inline void Step(std::uint8_t* dst, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::size_t o, std::size_t bpp, const Scaling& s)
{
    // Each vector feeds two unpacks; left alone, GCC folds the load into
    // both and reads every byte twice, which makes the loads the bottleneck.
    // The empty asm pins each load to one register.
    const auto load = [](const std::uint8_t* p) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __asm__("" : "+x"(v));
        return v;
    };
    const __m256i l = load(current + o);
    const __m256i c = load(current + o + bpp);
    const __m256i r = load(current + o + 2 * bpp);
    const __m256i u = load(previous + o + bpp);
    const __m256i d = load(next + o + bpp);
    const __m256i low = Half<kWhole>(_mm256_unpacklo_epi8(c, l), _mm256_unpacklo_epi8(r, u),
                                     _mm256_unpacklo_epi8(d, c), s);
    const __m256i high = Half<kWhole>(_mm256_unpackhi_epi8(c, l), _mm256_unpackhi_epi8(r, u),
                                      _mm256_unpackhi_epi8(d, c), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_packus_epi16(low, high));
}

// Whole steps, then one last step that ends exactly at n and overlaps the one
// before: outputs depend on the lines only, so recomputing bytes is harmless,
// and neither the reads nor the writes pass the row's own bytes.
template <bool kWhole>
void Row(std::uint8_t* dst, const std::uint8_t* previous, const std::uint8_t* current,
         const std::uint8_t* next, std::size_t n, std::size_t bpp, const Scaling& s)
{
    std::size_t o = 0;
    for (; o + kStep <= n; o += kStep)
        Step<kWhole>(dst, previous, current, next, o, bpp, s);
    if (o < n)
        Step<kWhole>(dst, previous, current, next, n - kStep, bpp, s);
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
    if (n < static_cast<std::size_t>(kStep) || multiplier < kMinVectorMultiplier ||
        multiplier > kMaxVectorMultiplier) {
        EnhanceLineReference(srcRow, width, bitCount, dstRow, previous, current, next, multiplier);
        return;
    }
    if (multiplier % 100 == 0)
        Row<true>(dstRow, previous, current, next, n, bpp, MakeWholeScaling(multiplier / 100));
    else
        Row<false>(dstRow, previous, current, next, n, bpp, MakeScaling(multiplier));
}

} // namespace avx2
} // namespace pxv
