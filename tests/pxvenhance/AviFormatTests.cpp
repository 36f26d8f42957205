// The tool's AVI reader natively, under the address and undefined-behaviour
// sanitizers, on files in memory: every layout it knows is listed frame for
// frame, and files whose structure contradicts itself are refused with one
// line (or read for what they truly hold) instead of overrunning a buffer,
// the stack or the memory.
#include <gtest/gtest.h>

#include <string>

#include "AviBuilder.h"
#include "AviInput.h"

using namespace pxv::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each wide character is cut down to one char, so the result is faithful for ASCII text. That is
// enough for comparing and printing the messages here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Hands the bytes to ReadAviInput as a memory source, so a test can damage single fields without
// writing a file. The result and the problem text come back as the reader gives them.
bool Read(const Bytes& bytes, AviInputInfo& info, std::wstring& problem)
{
    const AviMemoryBytes file(bytes.data(), bytes.size());
    return ReadAviInput(file, info, problem);
}

// The order of the list is kept, so comparing the result with a builder's offsets checks count,
// order and position at once.
std::vector<std::uint64_t> Offsets(const AviStreamInfo& stream)
{
    std::vector<std::uint64_t> offsets;
    for (const AviFrameChunk& frame : stream.frames) offsets.push_back(frame.offset);
    return offsets;
}

struct LayoutCase {
    const char* name;
    AviClip clip;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name
// instead of dumping the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

// A negative height asks for a top-down picture. The width stays at the default of AviClip unless
// the caller sets it afterwards.
AviClip Clip(AviLayout layout, std::int32_t height, std::uint16_t bits, bool audio, bool rec = false)
{
    AviClip clip;
    clip.layout = layout;
    clip.height = height;
    clip.bitCount = bits;
    clip.audio = audio;
    clip.recLists = rec;
    // Tests that don't set their own frame count rely on this five, for instance the one for an
    // 8-bit format without a palette.
    clip.frames = 5;
    return clip;
}

// 8-bit grey under its fourcc, 6 bytes a row where a DIB row takes 8.
AviClip Grey(AviLayout layout, bool audio)
{
    // Three rows make the two ways of counting differ clearly: 3 * 6 = 18 bytes packed against 3 *
    // 8 = 24 with DIB padding. A wrong row size therefore shows up in StoredFrameBytes.
    AviClip clip = Clip(layout, 3, 8, audio);
    clip.width = 6;
    clip.fourcc = Tag("Y800");
    return clip;
}

// The names become parts of the test names, so they must be unique and free of spaces and
// punctuation.
const LayoutCase kLayouts[] = {
    {"Idx1", Clip(AviLayout::Idx1, 4, 24, false)},
    {"Idx1TopDown8BitAudio", Clip(AviLayout::Idx1, -3, 8, true)},
    {"MoviOnlyRecListsAudio", Clip(AviLayout::MoviOnly, 4, 24, true, true)},
    {"MoviOnlyTopDown8Bit", Clip(AviLayout::MoviOnly, -5, 8, false)},
    {"OpenDmlPartsAudio", Clip(AviLayout::OpenDml, 4, 24, true)},
    {"OpenDmlTopDown8Bit", Clip(AviLayout::OpenDml, -2, 8, false)},
    {"Idx1GreyAudio", Grey(AviLayout::Idx1, true)},
    {"MoviOnlyGrey", Grey(AviLayout::MoviOnly, false)},
    {"OpenDmlGreyAudio", Grey(AviLayout::OpenDml, true)},
};

class AviLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AviLayoutTest, EveryFrameIsListedWhereItLies)
{
    const LayoutCase& c = GetParam();
    const AviBuilt built = BuildAvi(c.clip);
    AviInputInfo info;
    std::wstring problem;
    // A fatal check, as are the stream counts next: the lines below index into info.streams and
    // would read past its end after a failed read.
    ASSERT_TRUE(Read(built.bytes, info, problem)) << Narrow(problem);
    ASSERT_EQ(c.clip.audio ? 2u : 1u, info.streams.size());
    const AviStreamInfo& video = info.streams[0];
    EXPECT_TRUE(video.IsUncompressedVideo());
    EXPECT_EQ(std::uint64_t(c.clip.frames), video.chunksPresent);
    EXPECT_EQ(built.frameOffsets, Offsets(video));
    // Slots without a gap: a frame's slot equals its place in the list because the built clips
    // leave out no frame.
    for (std::size_t i = 0; i < video.frames.size(); ++i) EXPECT_EQ(i, video.frames[i].slot);
    // A palette is expected for plain 8-bit video alone. A grey fourcc also has 8 bits, but its
    // samples are brightness values and no colours follow its format.
    EXPECT_EQ(c.clip.bitCount == 8 && !c.clip.fourcc ? 256u : 0u, video.palette.size());
    EXPECT_EQ(c.clip.fourcc != 0, video.IsGreyFourCC());
    EXPECT_EQ(std::uint64_t(built.frameBytes), video.StoredFrameBytes());
    EXPECT_TRUE(video.chunks.empty()) << "video chunks are listed as frames";
    EXPECT_EQ(56u, video.header.size());
    // 40 bytes are the bitmap header, and 256 colours of four bytes each add 1024, giving 1064 for
    // palettised video.
    EXPECT_EQ(c.clip.bitCount == 8 && !c.clip.fourcc ? 40u + 1024u : 40u, video.format.size());
    if (c.clip.audio) {
        const AviStreamInfo& audio = info.streams[1];
        EXPECT_EQ(L"audio, PCM", audio.Describe());
        // The builder puts one audio chunk beside each video frame, so both streams have the same
        // count.
        EXPECT_EQ(std::uint64_t(c.clip.frames), audio.chunksPresent);
        EXPECT_TRUE(audio.frames.empty());
        std::vector<std::uint64_t> offsets;
        for (const AviDataChunk& chunk : audio.chunks) {
            offsets.push_back(chunk.offset);
            EXPECT_EQ(built.audioChunkBytes, chunk.size);
        }
        EXPECT_EQ(built.audioOffsets, offsets) << "every audio chunk, in the order of the file";
        EXPECT_EQ(56u, audio.header.size());
        EXPECT_EQ(18u, audio.format.size());
    }
}

// Grey fourccs as writers spell them; other 8-bit fourccs are not grey.
TEST(AviFormatTest, GreyIsKnownByItsFourCCs)
{
    struct Case {
        std::uint32_t fourcc;
        std::uint16_t bits;
        bool grey;
    };
    // Both the fourcc and the depth decide: Y800 at 24 bits is not grey, and neither is 8-bit
    // video with fourcc 0, which is ordinary palettised video.
    const Case kCases[] = {
        {Tag("Y800"), 8, true},   {Tag("GREY"), 8, true},  {Tag("Y8  "), 8, true},  {Tag("Y8\0\0"), 8, true},
        {Tag("Y800"), 24, false}, {Tag("Y16 "), 8, false}, {Tag("MJPG"), 8, false}, {0, 8, false},
    };
    for (const Case& c : kCases) {
        AviClip clip = Clip(AviLayout::Idx1, 2, c.bits, false);
        clip.fourcc = c.fourcc;
        AviInputInfo info;
        std::wstring problem;
        ASSERT_TRUE(Read(BuildAvi(clip).bytes, info, problem)) << Narrow(problem);
        EXPECT_EQ(c.grey, info.streams[0].IsGreyFourCC()) << std::hex << c.fourcc;
        // Fourcc 0 counts as uncompressed without being grey. A fourcc that is neither zero nor a
        // known grey one at 8 bits counts as compressed, yet the file itself must still be read.
        EXPECT_EQ(c.grey || c.fourcc == 0, info.streams[0].IsUncompressedVideo()) << std::hex << c.fourcc;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AviLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// The one line about a file whose structure the reader refuses.
void ExpectRefused(const Bytes& bytes, const char* why)
{
    // Checks both the general sentence and the specific reason, so a file refused for some other
    // fault than the intended one fails the test.
    AviInputInfo info;
    std::wstring problem;
    EXPECT_FALSE(Read(bytes, info, problem));
    EXPECT_NE(std::string::npos, Narrow(problem).find("is not an AVI file the tool can read"))
        << Narrow(problem);
    EXPECT_NE(std::string::npos, Narrow(problem).find(why)) << Narrow(problem);
}

// 'rec ' lists inside each other, around one frame, in a file without an
// index: depth lists.
Bytes NestedRecLists(int depth)
{
    AviClip clip = Clip(AviLayout::MoviOnly, 4, 24, false);
    clip.frames = 1;
    AviBuilt built = BuildAvi(clip);
    const std::size_t movi = Find(built.bytes, Tag("movi"));
    // Takes everything after the 'movi' type up to the end of the file. This works because nothing
    // follows the movie data in this layout.
    Bytes body(built.bytes.begin() + static_cast<std::ptrdiff_t>(movi) + 4, built.bytes.end());
    for (int i = 0; i < depth; ++i) body = List(Tag("LIST"), Tag("rec "), body);
    Bytes file(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(movi) + 4);
    file.insert(file.end(), body.begin(), body.end());
    // The size field lies just before the list type and counts from that type onwards. Both this
    // size and the RIFF size must grow with the added lists, or the reader would stop at the old
    // ends.
    SetU32(file, movi - 4, static_cast<std::uint32_t>(file.size() - movi));
    SetU32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

TEST(AviHostileTest, RecListsNestedDeepAreRefusedShallowOnesRead)
{
    // 12000 levels would strain the stack of a reader that recurses without a limit. 9 and 8 then
    // pin the limit itself: the first depth refused and the last one read.
    ExpectRefused(NestedRecLists(12000), "'rec ' lists nest more than 8 deep");
    ExpectRefused(NestedRecLists(9), "nest");
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(Read(NestedRecLists(8), info, problem)) << Narrow(problem);
    EXPECT_EQ(1u, info.streams[0].chunksPresent);
}

TEST(AviHostileTest, AHeaderListShorterThanItsOwnHeaderIsRefused)
{
    const Bytes good = BuildAvi(Clip(AviLayout::Idx1, 4, 24, false)).bytes;
    const std::size_t hdrl = Find(good, Tag("hdrl"));
    // A list's size includes its four-byte type, so 0 to 3 cannot even hold 'hdrl'. Taking 4 from
    // such a size unchecked would wrap to a huge length.
    for (std::uint32_t size : {0u, 1u, 2u, 3u}) {
        Bytes bytes = good;
        SetU32(bytes, hdrl - 4, size);
        SCOPED_TRACE(size);
        ExpectRefused(bytes, "'hdrl'");
    }
    // A RIFF part that ends inside the list's header, before or inside its
    // type.
    for (std::size_t end : {hdrl, hdrl + 2}) {
        Bytes bytes = good;
        SetU32(bytes, 4, static_cast<std::uint32_t>(end - 8));
        SCOPED_TRACE(end);
        ExpectRefused(bytes, "'hdrl'");
    }
}

// OpenDML with one frame in each of parts RIFF parts.
AviBuilt OnePerPart(int parts)
{
    // One row of four 24-bit pixels is 12 bytes, which keeps a file of hundreds of parts small.
    AviClip clip = Clip(AviLayout::OpenDml, 1, 24, false);
    clip.width = 4;
    clip.frames = parts;
    clip.framesPerPart = 1;
    return BuildAvi(clip);
}

// The super index entry i's offset field.
std::size_t SuperEntry(const Bytes& bytes, int i)
{
    // Skips the 8-byte chunk header and the 24-byte index header, then 16 bytes for each entry:
    // entry 2 lies 64 bytes after the tag. Find gives the first 'indx', so this serves files with
    // one video stream.
    return Find(bytes, Tag("indx")) + 8 + 24 + 16 * std::size_t(i);
}

TEST(AviHostileTest, ASuperIndexNamingOneStandardIndexOverAndOverListsItsFramesOnce)
{
    AviBuilt built = OnePerPart(300);
    const std::uint32_t first = GetU32(built.bytes, SuperEntry(built.bytes, 0));
    // The offset field has 64 bits, so its low half is set to the first index and its high half
    // cleared. All 300 entries then name the same index, which must count once and not 300 times.
    for (int i = 1; i < 300; ++i) {
        SetU32(built.bytes, SuperEntry(built.bytes, i), first);
        SetU32(built.bytes, SuperEntry(built.bytes, i) + 4, 0);
    }
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(Read(built.bytes, info, problem)) << Narrow(problem);
    EXPECT_EQ(1u, info.streams[0].chunksPresent);
    EXPECT_EQ(std::vector<std::uint64_t>{built.frameOffsets[0]}, Offsets(info.streams[0]));
}

TEST(AviHostileTest, StandardIndexesThatOverlapAreRefused)
{
    AviClip clip = Clip(AviLayout::OpenDml, 1, 24, false);
    clip.width = 4;
    clip.frames = 16;
    clip.framesPerPart = 8;
    AviBuilt built = BuildAvi(clip);
    Bytes& b = built.bytes;
    // A second standard index header inside the entries of the first,
    // listing its first four frames again.
    const std::size_t ix = Find(b, Tag("ix00"));
    // Entries start 32 bytes after the tag and take 8 bytes each, so this is the fifth of eight.
    // The 32 bytes of the copied header cover entries five to eight exactly.
    const std::size_t inside = ix + 32 + 4 * 8;
    std::copy(b.begin() + static_cast<std::ptrdiff_t>(ix), b.begin() + static_cast<std::ptrdiff_t>(ix + 32),
              b.begin() + static_cast<std::ptrdiff_t>(inside));
    // The chunk size leaves out its own 8-byte header: 24 bytes of index header and four entries
    // make 56. The count of entries in use, at offset 12, has to agree with it.
    SetU32(b, inside + 4, 24 + 4 * 8);
    SetU32(b, inside + 12, 4);
    // The super index still names the first index in entry 0 and now names the one inside it in
    // entry 1.
    SetU32(b, SuperEntry(b, 1), static_cast<std::uint32_t>(inside));
    ExpectRefused(b, "OpenDML standard indexes overlap");
}

TEST(AviHostileTest, AStandardIndexBaseThatWrapsPointsNowhere)
{
    AviClip clip = Clip(AviLayout::OpenDml, 1, 24, false);
    clip.framesPerPart = 5;
    AviBuilt built = BuildAvi(clip);
    Bytes& b = built.bytes;
    const std::size_t ix = Find(b, Tag("ix00"));
    // base + offset wraps past 2^64 onto each frame's true place.
    SetU32(b, ix + 20, 0xFFFFFFF0u);
    // The base is now 2^64 - 16 and each entry holds the frame's place plus 16. For a frame at
    // 2048 the sum 2^64 - 16 + 2064 wraps to 2048.
    SetU32(b, ix + 24, 0xFFFFFFFFu);
    for (int i = 0; i < clip.frames; ++i)
        SetU32(b, ix + 32 + 8 * std::size_t(i), static_cast<std::uint32_t>(built.frameOffsets[i] + 16));
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(Read(b, info, problem)) << Narrow(problem);
    // The frames do lie in the file, but a wrapped sum must not be taken for a position. The read
    // succeeds and lists nothing.
    EXPECT_EQ(0u, info.streams[0].chunksPresent);
    EXPECT_TRUE(info.streams[0].frames.empty());
}

TEST(AviHostileTest, AStandardIndexCutShortGivesTheFramesBeforeTheCut)
{
    AviClip clip = Clip(AviLayout::OpenDml, 1, 24, false);
    clip.frames = 6;
    clip.framesPerPart = 6;
    const AviBuilt built = BuildAvi(clip);
    const std::size_t ix = Find(built.bytes, Tag("ix00"));
    // The file ends in the middle of the fifth entry.
    const Bytes cut(built.bytes.begin(),
                    built.bytes.begin() + static_cast<std::ptrdiff_t>(ix + 32 + 4 * 8 + 5));
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(Read(cut, info, problem)) << Narrow(problem);
    // Four whole entries precede the cut, and the five bytes left of the next one are not enough
    // for a frame. The sizes stored in the file still promise six, so the reader must go by the
    // bytes it has.
    EXPECT_EQ(4u, info.streams[0].chunksPresent);
}

// What ffmpeg -pix_fmt gray writes: an 8-bit format and no colours after it.
TEST(AviHostileTest, An8BitFormatWithoutAPaletteHasNone)
{
    AviClip clip = Clip(AviLayout::Idx1, 4, 8, false);
    clip.palette = false;
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(Read(BuildAvi(clip).bytes, info, problem)) << Narrow(problem);
    EXPECT_TRUE(info.streams[0].palette.empty());
    EXPECT_EQ(5u, info.streams[0].chunksPresent);
}

// --- the time line --------------------------------------------------------------------------------

AviStreamInfo Rate(std::uint32_t rate, std::uint32_t scale, std::uint64_t slots)
{
    AviStreamInfo stream;
    stream.fccType = Tag("vids");
    stream.dwRate = rate;
    stream.dwScale = scale;
    stream.slotsPresent = slots;
    return stream;
}

TEST(AviTimeLineTest, SlotTimesAreExactToTheUnitBelow)
{
    struct Case {
        std::uint32_t rate, scale;
        std::uint64_t slot;
        std::int64_t time;
    };
    // Times are in units of 100 ns: slot 10 at 25/1 is 0.4 s, or 4000000. At 30000/1001, slot 5
    // gives 1668333.3 and is rounded down. For slot 0xFFFFFFFF the product before the division
    // exceeds 64 bits although the result fits.
    for (const Case& c : {
             Case{25, 1, 10, 4000000},
             Case{0, 0, 3, 1200000},  // no rate: 25 a second
             Case{30000, 1001, 5, 1668333},
             Case{30000, 1001, 0xFFFFFFFFull, 1433087420765000LL},
             Case{10000000, 1, 123456789, 123456789},
             Case{1, 0xFFFFFFFFu, 3, 128849018850000000LL},
             Case{1, 0xFFFFFFFFu, 214, 9191230011300000000LL},
             Case{3, 0xFFFFFFFFu, 7, 100215903550000000LL},
             Case{1, 0xFFFFFFFFu, 215, INT64_MAX},  // past a 64-bit time
             Case{1, 1, 0xFFFFFFFFFFFFFFFFull, INT64_MAX},
         }) {
        // A time too large for a signed 64-bit value is held at INT64_MAX. At 1/0xFFFFFFFF, slot
        // 214 still fits and slot 215 does not.
        EXPECT_EQ(c.time, Rate(c.rate, c.scale, 0).SlotTime(c.slot))
            << c.rate << "/" << c.scale << " slot " << c.slot;
    }
}

TEST(AviTimeLineTest, RatesWithoutExactTimesAreRefusedOthersKept)
{
    struct Case {
        std::uint32_t rate, scale;
        std::uint64_t slots;
        const char* problem;  // null: none
    };
    // The cases sit on both sides of each limit. A rate of 10000000/1 makes slots of exactly one
    // unit and is kept, while 10000001/1 falls below it. 215 of the longest slots are refused, and
    // 214 are kept.
    for (const Case& c : {
             Case{100000000, 1, 3, "frames shorter than 100 ns"},
             Case{10000001, 1, 3, "frames shorter than 100 ns"},
             Case{1, 0xFFFFFFFFu, 215, "would last longer than a media time can count"},
             Case{10000000, 1, 3, nullptr},
             Case{1, 0xFFFFFFFFu, 214, nullptr},
             Case{1, 0xFFFFFFFFu, 3, nullptr},
             Case{30000, 1001, 1000, nullptr},
             Case{0, 7, 5, nullptr},
         }) {
        const std::string problem = Narrow(Rate(c.rate, c.scale, c.slots).TimeLineProblem());
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale) + ", " + std::to_string(c.slots));
        if (c.problem) {
            EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
            // The message must also quote the rate and scale as stored, so the user can see which
            // values were refused.
            EXPECT_NE(std::string::npos,
                      problem.find("a rate of " + std::to_string(c.rate) + "/" + std::to_string(c.scale)))
                << problem;
        } else {
            EXPECT_EQ("", problem);
        }
    }
}

}  // namespace
