// AVX2 row function: 32 output bytes per step, bit-exact with the reference.
//
// The five bytes around each output are paired up and pmaddubsw turns each
// pair into a weighted 16-bit sum, so widening and weighting are one
// instruction. The unpacks and the final pack work within 128-bit halves, so
// the bytes come back in their own order. The same code serves 8-bit and
// 24-bit rows (only the neighbour distance, bpp, differs), except for 8-bit
// rows at whole multipliers, which have a step of their own (below). The
// rows between a frame's first and last go two at a time, sharing the loads
// of the rows both read.
//
// Scaling, for a multiplier m:
// - m = a x 100 (the default 100 among them) scales exactly by a, which folds
//   into the weights of the pairs (c, l), (r, u), (d, c):
//   output = (4a+1)c - a(l + r + u + d), at most 10455.
// - Any other m in 50..1000: the weights of (c, l) and (r, u) and d (widened
//   by an unpack with zero, weighted by additions: vector multiplies have a
//   single port on some of the CPUs this runs on, and this step needs a
//   multiply-high besides) give g x e with g = 2^s, and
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

constexpr std::size_t kStep = 32;

inline __m256i Load(const std::uint8_t* p)
{
    return LoadKeptInRegister<__m256i>(p);
}

inline void Store(std::uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Per-row constants: weights of the pairs (c, l), (r, u), (d, c) (whole
// multipliers only) and K.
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

// The power of two g of the weights for a multiplier that is not a whole
// hundred: 1, 2, 4, 8 or 16 over 50..1000.
int GainOf(std::int32_t multiplier, int& t)
{
    t = 16;
    while ((multiplier << t) > 6553500) --t;
    return 1 << (16 - t);  // at most 16: the weights 4g stay within a signed byte
}

Scaling MakeScaling(std::int32_t multiplier)
{
    int t = 0;
    const int g = GainOf(multiplier, t);
    const std::int32_t k = ((multiplier << t) + 99) / 100;
    return {Weights(4 * g, -g), Weights(-g, -g), _mm256_setzero_si256(),
            _mm256_set1_epi16(static_cast<short>(k))};
}

// kTimes x d in 16-bit lanes by doubling, unrolled at compile time (kTimes
// is a power of two up to 16).
template <int kTimes>
inline __m256i Times(__m256i d)
{
    static_assert(kTimes >= 1 && (kTimes & (kTimes - 1)) == 0, "a power of two");
    if constexpr (kTimes == 1) {
        return d;
    } else {
        const __m256i half = Times<kTimes / 2>(d);
        return _mm256_add_epi16(half, half);
    }
}

// Sixteen output lanes from the byte pairs (c, l) and (r, u) and, for a
// whole multiplier (kGain 0), the pair (d, c); otherwise d widened, and
// kGain is g.
template <int kGain>
inline __m256i Half(__m256i cl, __m256i ru, __m256i dx, const Scaling& s)
{
    const __m256i pairs =
        _mm256_add_epi16(_mm256_maddubs_epi16(cl, s.centreLeft), _mm256_maddubs_epi16(ru, s.rightUp));
    if (kGain == 0) return _mm256_add_epi16(pairs, _mm256_maddubs_epi16(dx, s.downCentre));
    // sum = g x e, |sum| <= 16320; the multiply-high floors |v| toward zero.
    const __m256i sum = _mm256_sub_epi16(pairs, Times < kGain == 0 ? 1 : kGain > (dx));
    const __m256i v = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(sum), s.factor), sum);
    const __m256i c = _mm256_and_si256(cl, _mm256_set1_epi16(0x00FF));
    return _mm256_add_epi16(c, v);
}

// Output bytes [o, o + 32) of the row.
template <int kGain>
struct Step {
    Scaling s;

    void operator()(const OneRow& rows, std::size_t o, std::size_t bpp) const
    {
        const __m256i l = Load(rows.current + o - bpp);
        const __m256i c = Load(rows.current + o);
        const __m256i r = Load(rows.current + o + bpp);
        const __m256i u = Load(rows.previous + o);
        const __m256i d = Load(rows.next + o);
        const __m256i x = kGain == 0 ? c : _mm256_setzero_si256();
        const __m256i low = Half<kGain>(_mm256_unpacklo_epi8(c, l), _mm256_unpacklo_epi8(r, u),
                                        _mm256_unpacklo_epi8(d, x), s);
        const __m256i high = Half<kGain>(_mm256_unpackhi_epi8(c, l), _mm256_unpackhi_epi8(r, u),
                                         _mm256_unpackhi_epi8(d, x), s);
        Store(rows.dst + o, _mm256_packus_epi16(low, high));
    }
};

// Two rows. The centres of both rows form one pair (c0, c1): weighted one
// way it gives the first row's centre and down terms, the other way the
// second row's up and centre terms. With (l, r) of each row and the pair
// (above, below), a step unpacks four pairs per half where two single rows
// unpack six, and loads eight vectors instead of ten; the multiplies stay
// three per row and half. Whole multipliers weight (above, below) too; the
// others widen it and scale as Half does.
struct PairWeights {
    __m256i centreBelow;  // (c0, c1) for the first row: (4a + 1, -a) or (4g, -g)
    __m256i aboveCentre;  // (c0, c1) for the second row: (-a, 4a + 1) or (-g, 4g)
    __m256i sides;        // (l, r) of either row: (-a, -a) or (-g, -g)
    __m256i aboveOnly;    // (above, below) for the first row: (-a, 0)
    __m256i belowOnly;    // (above, below) for the second row: (0, -a)
    __m256i factor;       // K (not whole multipliers)
};

PairWeights MakeWholePairWeights(std::int32_t hundreds)
{
    const int a = hundreds;
    return {Weights(4 * a + 1, -a), Weights(-a, 4 * a + 1), Weights(-a, -a),
            Weights(-a, 0),         Weights(0, -a),         _mm256_setzero_si256()};
}

PairWeights MakePairWeights(std::int32_t multiplier)
{
    int t = 0;
    const int g = GainOf(multiplier, t);
    const std::int32_t k = ((multiplier << t) + 99) / 100;
    return {Weights(4 * g, -g),     Weights(-g, 4 * g),     Weights(-g, -g),
            _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_set1_epi16(static_cast<short>(k))};
}

// The even byte of each 16-bit lane (kSecond false) or the odd one, widened.
template <bool kSecond>
inline __m256i Widened(__m256i pairs)
{
    return kSecond ? _mm256_srli_epi16(pairs, 8) : _mm256_and_si256(pairs, _mm256_set1_epi16(0x00FF));
}

// Sixteen output lanes of the first row (kSecond false) or the second from
// the pairs (c0, c1), (l, r) of that row and (above, below); kGain as in Half.
template <int kGain, bool kSecond>
inline __m256i PairHalf(__m256i centres, __m256i sides, __m256i outer, const PairWeights& w)
{
    const __m256i pairs =
        _mm256_add_epi16(_mm256_maddubs_epi16(centres, kSecond ? w.aboveCentre : w.centreBelow),
                         _mm256_maddubs_epi16(sides, w.sides));
    if constexpr (kGain == 0) {
        return _mm256_add_epi16(pairs, _mm256_maddubs_epi16(outer, kSecond ? w.belowOnly : w.aboveOnly));
    } else {
        const __m256i sum = _mm256_sub_epi16(pairs, Times<kGain>(Widened<kSecond>(outer)));
        const __m256i v = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(sum), w.factor), sum);
        return _mm256_add_epi16(Widened<kSecond>(centres), v);
    }
}

// Output bytes [o, o + 32) of both rows.
template <int kGain>
struct PairStep {
    PairWeights w;

    // Forced inline: called from three places in VectorRow, a step this
    // size is otherwise kept out of line by some compilers (MinGW's among
    // them), which costs a call and spills of every vector per step.
    [[gnu::always_inline]] void operator()(const TwoRows& rows, std::size_t o, std::size_t bpp) const
    {
        const __m256i l0 = Load(rows.first + o - bpp);
        const __m256i c0 = Load(rows.first + o);
        const __m256i r0 = Load(rows.first + o + bpp);
        const __m256i l1 = Load(rows.second + o - bpp);
        const __m256i c1 = Load(rows.second + o);
        const __m256i r1 = Load(rows.second + o + bpp);
        const __m256i a = Load(rows.above + o);
        const __m256i b = Load(rows.below + o);
        const __m256i centresLow = _mm256_unpacklo_epi8(c0, c1), centresHigh = _mm256_unpackhi_epi8(c0, c1);
        const __m256i outerLow = _mm256_unpacklo_epi8(a, b), outerHigh = _mm256_unpackhi_epi8(a, b);
        Store(rows.dstFirst + o,
              _mm256_packus_epi16(
                  PairHalf<kGain, false>(centresLow, _mm256_unpacklo_epi8(l0, r0), outerLow, w),
                  PairHalf<kGain, false>(centresHigh, _mm256_unpackhi_epi8(l0, r0), outerHigh, w)));
        Store(rows.dstSecond + o,
              _mm256_packus_epi16(
                  PairHalf<kGain, true>(centresLow, _mm256_unpacklo_epi8(l1, r1), outerLow, w),
                  PairHalf<kGain, true>(centresHigh, _mm256_unpackhi_epi8(l1, r1), outerHigh, w)));
    }
};

// 8-bit rows. With one byte per pixel, the even and odd bytes of the five
// loads already hold every output's neighbours, so no unpack is needed: the
// load starting one byte early pairs each even output's left neighbour with
// its centre, the load at o does the same for the odd outputs, and pmaddubsw
// weights both kinds of pair at once. The other three neighbours of each
// output are masked or shifted out to 16 bits and summed, and one pack and
// one byte shuffle put the even and odd results back in order. Per 32 bytes
// that is two multiplies (four for a > 1) where the unpacking step needs six,
// on the one port that multiplies. Only whole multipliers take it: for the
// others the multiply-high and sign steps of the scaling outweigh the
// unpacks saved, and their 8-bit rows ran no faster this way.
struct GreyTaps {
    __m256i leftCentreEven;  // bytes (l, c) of the even outputs
    __m256i leftCentreOdd;   // bytes (l, c) of the odd outputs
    __m256i aroundEven;      // r + u + d of the even outputs
    __m256i aroundOdd;
};

inline GreyTaps LoadGreyTaps(const std::uint8_t* previous, const std::uint8_t* current,
                             const std::uint8_t* next, std::size_t o)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i l = Load(current + o - 1);
    const __m256i c = Load(current + o);
    const __m256i r = Load(current + o + 1);
    const __m256i u = Load(previous + o);
    const __m256i d = Load(next + o);
    // An even output's right neighbour is the odd byte of c, an odd one's
    // the odd byte of r.
    return {l, c,
            _mm256_add_epi16(_mm256_srli_epi16(c, 8),
                             _mm256_add_epi16(_mm256_and_si256(u, low), _mm256_and_si256(d, low))),
            _mm256_add_epi16(_mm256_srli_epi16(r, 8),
                             _mm256_add_epi16(_mm256_srli_epi16(u, 8), _mm256_srli_epi16(d, 8)))};
}

// Within each 128-bit half the pack leaves eight even results, then eight
// odd ones; the shuffle interleaves them.
inline void StoreGrey(std::uint8_t* dst, __m256i even, __m256i odd)
{
    const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1,
                                                9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    Store(dst, _mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), interleave));
}

// Whole multipliers a = m / 100: (4a + 1)c - al in the pairs, minus
// a(r + u + d); at most 10455 in size.
template <bool kUnit>
struct GreyWholeStep {
    __m256i leftCentre;  // weights (-a, 4a + 1)
    __m256i factor;      // a

    void operator()(const OneRow& rows, std::size_t o, std::size_t) const
    {
        StoreRow(rows.dst + o, LoadGreyTaps(rows.previous, rows.current, rows.next, o));
    }

    void StoreRow(std::uint8_t* dst, const GreyTaps& t) const
    {
        const __m256i even =
            _mm256_sub_epi16(_mm256_maddubs_epi16(t.leftCentreEven, leftCentre), Scaled(t.aroundEven));
        const __m256i odd =
            _mm256_sub_epi16(_mm256_maddubs_epi16(t.leftCentreOdd, leftCentre), Scaled(t.aroundOdd));
        StoreGrey(dst, even, odd);
    }

    __m256i Scaled(__m256i around) const { return kUnit ? around : _mm256_mullo_epi16(around, factor); }
};

// Two 8-bit rows: each centre row is widened once, its odd bytes serving as
// the right neighbours of its own even outputs and as the up or down terms
// of the other row, its even bytes as up or down terms only.
inline void LoadGreyPairTaps(const TwoRows& rows, std::size_t o, GreyTaps& first, GreyTaps& second)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i c0 = Load(rows.first + o);
    const __m256i c1 = Load(rows.second + o);
    const __m256i a = Load(rows.above + o);
    const __m256i b = Load(rows.below + o);
    const __m256i oddC0 = _mm256_srli_epi16(c0, 8), oddC1 = _mm256_srli_epi16(c1, 8);
    const __m256i evenC0 = _mm256_and_si256(c0, low), evenC1 = _mm256_and_si256(c1, low);
    first = {Load(rows.first + o - 1), c0,
             _mm256_add_epi16(oddC0, _mm256_add_epi16(_mm256_and_si256(a, low), evenC1)),
             _mm256_add_epi16(_mm256_srli_epi16(Load(rows.first + o + 1), 8),
                              _mm256_add_epi16(_mm256_srli_epi16(a, 8), oddC1))};
    second = {Load(rows.second + o - 1), c1,
              _mm256_add_epi16(oddC1, _mm256_add_epi16(evenC0, _mm256_and_si256(b, low))),
              _mm256_add_epi16(_mm256_srli_epi16(Load(rows.second + o + 1), 8),
                               _mm256_add_epi16(oddC0, _mm256_srli_epi16(b, 8)))};
}

template <bool kUnit>
struct GreyWholePairStep {
    GreyWholeStep<kUnit> row;

    [[gnu::always_inline]] void operator()(const TwoRows& rows, std::size_t o, std::size_t) const
    {
        GreyTaps first, second;
        LoadGreyPairTaps(rows, o, first, second);
        row.StoreRow(rows.dstFirst + o, first);
        row.StoreRow(rows.dstSecond + o, second);
    }
};

// The 8-bit steps at whole multipliers, of one row or of two.
template <bool kTwoRows, typename ForEachStep>
void GreyWholeRow(std::int32_t hundreds, ForEachStep& forEachStep)
{
    const __m256i leftCentre = Weights(-hundreds, 4 * hundreds + 1);
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(hundreds));
    if constexpr (kTwoRows) {
        if (hundreds == 1)
            forEachStep(GreyWholePairStep<true>{{leftCentre, factor}});
        else
            forEachStep(GreyWholePairStep<false>{{leftCentre, factor}});
    } else {
        if (hundreds == 1)
            forEachStep(GreyWholeStep<true>{leftCentre, factor});
        else
            forEachStep(GreyWholeStep<false>{leftCentre, factor});
    }
}

// The step of a multiplier that is not a whole hundred, for its gain:
// StepOf is Step (one row) or PairStep (two), Constants what it holds.
template <template <int> class StepOf, typename Constants, typename ForEachStep>
void GeneralRow(std::int32_t multiplier, const Constants& constants, ForEachStep& forEachStep)
{
    int t = 0;
    switch (GainOf(multiplier, t)) {
        case 1:
            forEachStep(StepOf<1>{constants});
            break;
        case 2:
            forEachStep(StepOf<2>{constants});
            break;
        case 4:
            forEachStep(StepOf<4>{constants});
            break;
        case 8:
            forEachStep(StepOf<8>{constants});
            break;
        default:
            forEachStep(StepOf<16>{constants});
            break;
    }
}

}  // namespace

void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    VectorRow<kStep>(OneRow{dstRow, previous, current, next}, width, bitCount, multiplier,
                     [bitCount](std::int32_t m, auto&& forEachStep) {
                         if (bitCount == 8 && m % 100 == 0)
                             GreyWholeRow<false>(m / 100, forEachStep);
                         else if (m % 100 == 0)
                             forEachStep(Step<0>{MakeWholeScaling(m / 100)});
                         else
                             GeneralRow<Step>(m, MakeScaling(m), forEachStep);
                     });
}

void EnhanceLinePair(std::uint8_t* dstFirst, std::uint8_t* dstSecond, const std::uint8_t* above,
                     const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* below,
                     std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    VectorRow<kStep>(TwoRows{dstFirst, dstSecond, above, first, second, below}, width, bitCount, multiplier,
                     [bitCount](std::int32_t m, auto&& forEachStep) {
                         if (bitCount == 8 && m % 100 == 0)
                             GreyWholeRow<true>(m / 100, forEachStep);
                         else if (m % 100 == 0)
                             forEachStep(PairStep<0>{MakeWholePairWeights(m / 100)});
                         else
                             GeneralRow<PairStep>(m, MakePairWeights(m), forEachStep);
                     });
}

}  // namespace avx2
}  // namespace pxv
