// The BMP parser on byte buffers: what it reports for good files, and that no
// damaged file makes it, or the engine run on what it accepts, touch a byte
// outside the buffer (natively under AddressSanitizer: the buffers are heap
// blocks of exactly the file's size).

#include "BmpFile.h"
#include "TestBmp.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace pxv::test;

namespace {

BmpSpec Shape(std::int32_t w, std::int32_t h, std::int32_t bits, std::uint32_t used = 0,
              std::uint32_t header = 40, std::uint32_t gap = 0, std::uint32_t trailer = 0)
{
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.paletteUsed = used;
    s.headerSize = header;
    s.gapBytes = gap;
    s.trailerBytes = trailer;
    return s;
}

TEST(ParseBmp, DescribesGoodFiles)
{
    struct Case {
        BmpSpec desc;
        std::uint32_t stride;
        std::size_t pixelOffset;
        std::uint32_t palette;
    };
    const Case cases[] = {
        {Shape(1, 1, 24), 4, 54, 0},
        {Shape(7, 5, 24), 24, 54, 0},
        {Shape(29, -7, 24), 88, 54, 0},
        {Shape(3, 2, 8), 4, 54 + 1024, 256},
        {Shape(5, -3, 8, 16), 8, 54 + 64, 16},
        {Shape(4, 2, 24, 0, 124, 3, 9), 12, 138 + 3, 0},
        {Shape(9, 1, 8, 2, 108, 1), 12, 122 + 8 + 1, 2},
    };
    for (const Case& c : cases) {
        const TestBmp bmp = MakeBmp(c.desc);
        pxv::BmpImage image;
        std::string error = "stale";
        ASSERT_TRUE(pxv::ParseBmp(bmp.bytes.data(), bmp.bytes.size(), image, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(image.width, c.desc.width);
        EXPECT_EQ(image.height, c.desc.height);
        EXPECT_EQ(image.bitCount, c.desc.bitCount);
        EXPECT_EQ(image.stride, c.stride);
        EXPECT_EQ(image.rows, pxv::FrameRows(c.desc.height));
        EXPECT_EQ(image.pixelOffset, c.pixelOffset);
        EXPECT_EQ(image.pixelBytes, std::size_t(c.stride) * image.rows);
        EXPECT_EQ(image.paletteEntries, c.palette);
        EXPECT_EQ(image.paletteOffset, c.palette ? 14 + c.desc.headerSize : 0);
    }
}

TEST(ParseBmp, FailureLeavesTheImageAlone)
{
    const TestBmp bmp = MakeBmp(Shape(7, 5, 24));
    pxv::BmpImage image;
    image.width = 77;
    std::string error;
    EXPECT_FALSE(pxv::ParseBmp(bmp.bytes.data(), 30, image, error));
    EXPECT_EQ(image.width, 77);
    EXPECT_NE(error, "");
}

// A heap block of exactly the bytes given, so that one byte beyond is caught.
std::unique_ptr<std::uint8_t[]> ExactCopy(const std::vector<std::uint8_t>& bytes)
{
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    return block;
}

class CMutator {
public:
    explicit CMutator(std::uint32_t seed) : m_random(seed) {}

    void Mutate(std::vector<std::uint8_t>& b, std::size_t headerEnd)
    {
        const int count = 1 + int(m_random() % 4);
        for (int i = 0; i < count && !b.empty(); ++i) {
            switch (m_random() % 4) {
                case 0:  // a byte of the headers or palette
                    b[m_random() % std::min(b.size(), headerEnd)] = std::uint8_t(m_random());
                    break;
                case 1:
                    SetField(b);
                    break;
                case 2:
                    b.resize(m_random() % b.size());
                    break;
                default:
                    b[m_random() % b.size()] ^= std::uint8_t(1u << (m_random() % 8));
                    break;
            }
        }
    }

private:
    void SetField(std::vector<std::uint8_t>& b)
    {
        static constexpr std::size_t kFields[] = {kBfSize,     kBfOffBits,     kBiSize,
                                                  kBiWidth,    kBiHeight,      kBiPlanes,
                                                  kBiBitCount, kBiCompression, kBiClrUsed};
        const std::size_t at = kFields[m_random() % (sizeof kFields / sizeof kFields[0])];
        if (at + 4 > b.size()) return;
        const std::uint32_t size = std::uint32_t(b.size());
        const std::uint32_t values[] = {0,          1,    3,          8,          12,
                                        24,         40,   54,         108,        124,
                                        256,        257,  0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                        0xFFFFFFFE, size, size - 1,   size + 1,   std::uint32_t(m_random())};
        PutU32(b, at, values[m_random() % (sizeof values / sizeof values[0])]);
    }

    std::mt19937 m_random;
};

TEST(ParseBmp, RandomMutationsNeverOverrun)
{
    const TestBmp bases[] = {MakeBmp(Shape(7, 5, 24)), MakeBmp(Shape(5, 3, 8, 16)), MakeBmp(Shape(3, -2, 8)),
                             MakeBmp(Shape(4, -3, 24, 0, 124, 2, 2))};
    CMutator mutator(20240611);
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 800; ++i) {
        const TestBmp& base = bases[i % 4];
        std::vector<std::uint8_t> bytes = base.bytes;
        mutator.Mutate(bytes, base.pixelOffset);
        const auto file = ExactCopy(bytes);
        pxv::BmpImage image;
        std::string error;
        if (!pxv::ParseBmp(file.get(), bytes.size(), image, error)) {
            ++refused;
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            continue;
        }
        ++accepted;
        // What the parser accepts, the engine processes inside the buffers.
        ASSERT_LE(image.pixelOffset + image.pixelBytes, bytes.size());
        ASSERT_EQ(image.pixelBytes, std::size_t(image.stride) * image.rows);
        ASSERT_GT(image.width, 0);
        const auto output = ExactCopy(bytes);
        pxv::LineWindow window;
        ASSERT_EQ(window.Allocate(image.width, image.bitCount), pxv::kEngineOk);
        EXPECT_TRUE(pxv::EnhanceFrame(window, file.get() + image.pixelOffset,
                                      output.get() + image.pixelOffset, image.width, image.height,
                                      image.bitCount, 1000));
    }
    // Both outcomes must occur, or the loop exercised only one side.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 200);
}

}  // namespace
