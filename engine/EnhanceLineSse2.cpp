// SSE2 row function: 16 output bytes per step, bit-exact with the reference.
//
// Each byte is widened to a 16-bit lane and e = 4c - l - r - u - d computed
// exactly (|e| <= 1020). The same code serves 8-bit and 24-bit rows: only the
// neighbour distance (bytes per pixel) differs. The rows between a frame's
// first and last go two at a time, each centre row loaded and widened once
// for both.
//
// Scaling, for a multiplier m:
// - m = a x 100 (the default 100 among them) scales exactly by a: v = a e,
//   at most 10200, one 16-bit multiply (none for a = 1).
// - Any other m: the product m x e would not fit 16 bits, but the output
//   saturates anyway: once |e| >= E = ceil(25600 / m), |m x e / 100| is at
//   least 256 and the byte is 0 or 255 whatever the exact value. Clamping e
//   to [-E, E] keeps m x e within 26600, so a 16-bit multiply is exact, and
//   trunc(p / 100) over that range is a multiply-high by 5243, a shift by 3
//   (floor(p / 100), one less for negative p) and a +1 for negative p.
#include "EngineRows.h"

#include <emmintrin.h>

#include <type_traits>

namespace pxv {
namespace sse2 {
namespace {

constexpr std::size_t kStep = 16;

enum class Mode { Unit, Whole, General };

struct Scaling {
    __m128i limit;     // E
    __m128i negLimit;  // -E
    __m128i factor;    // m, or a for whole hundreds
};

Scaling MakeScaling(std::int32_t multiplier)
{
    const std::int32_t limit = (25600 + multiplier - 1) / multiplier;
    const std::int32_t factor = multiplier % 100 == 0 ? multiplier / 100 : multiplier;
    return {_mm_set1_epi16(static_cast<short>(limit)), _mm_set1_epi16(static_cast<short>(-limit)),
            _mm_set1_epi16(static_cast<short>(factor))};
}

// trunc(m x e / 100) where it matters; something of the right sign and at
// least 256 in size where the output saturates.
template <Mode kMode>
inline __m128i Scale(__m128i e, const Scaling& s)
{
    if (kMode == Mode::Unit) return e;
    if (kMode == Mode::Whole) return _mm_mullo_epi16(e, s.factor);
    e = _mm_min_epi16(_mm_max_epi16(e, s.negLimit), s.limit);
    const __m128i p = _mm_mullo_epi16(e, s.factor);
    const __m128i q = _mm_srai_epi16(_mm_mulhi_epi16(p, _mm_set1_epi16(5243)), 3);
    return _mm_sub_epi16(q, _mm_srai_epi16(p, 15));
}

// c + v over eight 16-bit lanes.
template <Mode kMode>
inline __m128i Half(__m128i c, __m128i l, __m128i r, __m128i u, __m128i d, const Scaling& s)
{
    const __m128i around = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(u, d));
    const __m128i e = _mm_sub_epi16(_mm_slli_epi16(c, 2), around);
    return _mm_add_epi16(c, Scale<kMode>(e, s));
}

// Output bytes [o, o + 16) of the row.
template <Mode kMode>
struct Step {
    Scaling s;

    void operator()(const OneRow& rows, std::size_t o, std::size_t bpp) const
    {
        const auto load = [](const std::uint8_t* p) { return LoadKeptInRegister<__m128i>(p); };
        const __m128i zero = _mm_setzero_si128();
        const __m128i l = load(rows.current + o - bpp);
        const __m128i c = load(rows.current + o);
        const __m128i r = load(rows.current + o + bpp);
        const __m128i u = load(rows.previous + o);
        const __m128i d = load(rows.next + o);
        const __m128i low =
            Half<kMode>(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero),
                        _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(d, zero), s);
        const __m128i high =
            Half<kMode>(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero),
                        _mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(d, zero), s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.dst + o), _mm_packus_epi16(low, high));
    }
};

// Output bytes [o, o + 16) of two rows: each centre row is widened once for
// its own outputs and as the up or down term of the other row.
template <Mode kMode>
struct PairStep {
    Scaling s;

    // Forced inline, as VectorRow calls it from three places (see the AVX2
    // two-row step).
    [[gnu::always_inline]] void operator()(const TwoRows& rows, std::size_t o, std::size_t bpp) const
    {
        const auto load = [](const std::uint8_t* p) { return LoadKeptInRegister<__m128i>(p); };
        const __m128i zero = _mm_setzero_si128();
        const __m128i l0 = load(rows.first + o - bpp), c0 = load(rows.first + o),
                      r0 = load(rows.first + o + bpp);
        const __m128i l1 = load(rows.second + o - bpp), c1 = load(rows.second + o),
                      r1 = load(rows.second + o + bpp);
        const __m128i a = load(rows.above + o), b = load(rows.below + o);
        const auto lo = [zero](__m128i v) { return _mm_unpacklo_epi8(v, zero); };
        const auto hi = [zero](__m128i v) { return _mm_unpackhi_epi8(v, zero); };
        const __m128i c0l = lo(c0), c0h = hi(c0), c1l = lo(c1), c1h = hi(c1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.dstFirst + o),
                         _mm_packus_epi16(Half<kMode>(c0l, lo(l0), lo(r0), lo(a), c1l, s),
                                          Half<kMode>(c0h, hi(l0), hi(r0), hi(a), c1h, s)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.dstSecond + o),
                         _mm_packus_epi16(Half<kMode>(c1l, lo(l1), lo(r1), c0l, lo(b), s),
                                          Half<kMode>(c1h, hi(l1), hi(r1), c0h, hi(b), s)));
    }
};

template <typename Rows>
void EnhanceRows(const Rows& rows, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    VectorRow<kStep>(rows, width, bitCount, multiplier, [](std::int32_t m, auto&& forEachStep) {
        const Scaling s = MakeScaling(m);
        constexpr bool kTwoRows = std::is_same_v<Rows, TwoRows>;
        if (m == 100)
            forEachStep(std::conditional_t<kTwoRows, PairStep<Mode::Unit>, Step<Mode::Unit>>{s});
        else if (m % 100 == 0)
            forEachStep(std::conditional_t<kTwoRows, PairStep<Mode::Whole>, Step<Mode::Whole>>{s});
        else
            forEachStep(std::conditional_t<kTwoRows, PairStep<Mode::General>, Step<Mode::General>>{s});
    });
}

}  // namespace

void EnhanceLinePair(std::uint8_t* dstFirst, std::uint8_t* dstSecond, const std::uint8_t* above,
                     const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* below,
                     std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    EnhanceRows(TwoRows{dstFirst, dstSecond, above, first, second, below}, width, bitCount, multiplier);
}

void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    EnhanceRows(OneRow{dstRow, previous, current, next}, width, bitCount, multiplier);
}

}  // namespace sse2
}  // namespace pxv
