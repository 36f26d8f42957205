// Media types: ownership of format blocks and pUnk, comparison, wildcards.
#include "streams.h"

#include <cstring>

#include <gtest/gtest.h>

#include "GuardedBuffer.h"
#include "TestFilters.h"

namespace {

// An IUnknown that only counts, to see what a copy holds and lets go.
struct CountingUnknown : IUnknown {
    // Starts at 1 for the test's own reference. The object lives on the stack, so Release never
    // deletes it and the count can be read at any time.
    LONG m_cRef = 1;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }
};

TEST(MediaTypeTest, CopiesOwnTheirFormatBlock)
{
    const CMediaType original = MakeVideoType(MEDIASUBTYPE_RGB8, 29, -7);
    CMediaType copy(original);
    EXPECT_TRUE(copy == original);
    // Different addresses with equal contents show a deep copy. A shared block would be freed
    // twice.
    EXPECT_NE(original.Format(), copy.Format());
    ASSERT_EQ(original.FormatLength(), copy.FormatLength());
    EXPECT_EQ(0, memcmp(original.Format(), copy.Format(), copy.FormatLength()));

    // One flipped bit at the very end shows that the comparison covers the whole block, and that
    // writing to the copy leaves the original alone.
    copy.Format()[copy.FormatLength() - 1] ^= 1;  // last palette byte
    EXPECT_TRUE(copy != original);

    CMediaType assigned;
    assigned = original;
    EXPECT_TRUE(assigned == original);
    // An assignment that freed the old block before copying would lose the contents here.
    assigned = assigned;  // self-assignment keeps the block
    EXPECT_TRUE(assigned == original);
}

TEST(MediaTypeTest, EqualityLooksAtGuidsAndFormat)
{
    const CMediaType base = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16);
    struct Case {
        const char* name;
        void (*mutate)(CMediaType&);
        bool equal;
    };
    // Each entry changes a single property. Growing the block keeps its old bytes, so there only
    // the length tells the types apart. The sample size takes no part in equality.
    const Case cases[] = {
        {"same", [](CMediaType&) {}, true},
        {"major", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Audio); }, false},
        {"subtype", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB32); }, false},
        {"format type", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); }, false},
        {"format length", [](CMediaType& mt) { mt.ReallocFormatBuffer(mt.FormatLength() + 4); }, false},
        {"sample size only", [](CMediaType& mt) { mt.SetSampleSize(1); }, true},
    };
    for (const Case& c : cases) {
        CMediaType mt(base);
        c.mutate(mt);
        EXPECT_EQ(c.equal, mt == base) << c.name;
    }
}

// Follows the count through each owner: 1 for the test, 2 with mt, 3 while a copy exists, and back
// to 1 once mt is freed.
TEST(MediaTypeTest, CopyHoldsAndFreeReleasesPUnk)
{
    CountingUnknown unk;
    CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 4, 4);
    mt.pUnk = &unk;
    // Setting the field takes no reference, so mt's share is added by hand. Without it,
    // FreeMediaType would release the test's own reference.
    mt.pUnk->AddRef();
    {
        CMediaType copy(mt);
        EXPECT_EQ(&unk, copy.pUnk);
        EXPECT_EQ(3, unk.m_cRef);
    }
    EXPECT_EQ(2, unk.m_cRef);
    // The heap version holds its own reference and block, and DeleteMediaType frees both along
    // with the structure.
    AM_MEDIA_TYPE* pCreated = CreateMediaType(&mt);
    ASSERT_NE(nullptr, pCreated);
    EXPECT_EQ(3, unk.m_cRef);
    DeleteMediaType(pCreated);
    EXPECT_EQ(2, unk.m_cRef);
    FreeMediaType(mt);
    EXPECT_EQ(1, unk.m_cRef);
    // The cleared fields matter because mt's destructor still runs and must find nothing left to
    // free.
    EXPECT_EQ(nullptr, mt.pUnk);
    EXPECT_EQ(nullptr, mt.pbFormat);
    EXPECT_EQ(0u, mt.cbFormat);
    DeleteMediaType(nullptr);  // no effect
}

TEST(MediaTypeTest, InconsistentSourceIsRefusedAndLeavesAFreeableTarget)
{
    AM_MEDIA_TYPE bad = {};
    bad.majortype = MEDIATYPE_Video;
    bad.cbFormat = 88;  // claims a block it does not have
    AM_MEDIA_TYPE target;
    // Fills the target with junk, as in an uninitialised structure. Even a refused copy must
    // overwrite the pointers, or the FreeMediaType below would act on garbage.
    memset(&target, 0xCC, sizeof(target));
    EXPECT_EQ(E_INVALIDARG, CopyMediaType(&target, &bad));
    EXPECT_EQ(nullptr, target.pbFormat);
    EXPECT_EQ(0u, target.cbFormat);
    EXPECT_EQ(nullptr, target.pUnk);
    FreeMediaType(target);

    HRESULT hr = S_OK;
    // A constructor can't return a result, so the failure comes back through the second argument.
    CMediaType mt(bad, &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
    EXPECT_FALSE(mt.IsValid());
    EXPECT_EQ(nullptr, CreateMediaType(&bad));
    EXPECT_EQ(nullptr, CreateMediaType(nullptr));
    // The source is bad too, so this also shows that the null target is reported first.
    EXPECT_EQ(E_POINTER, CopyMediaType(nullptr, &bad));
}

TEST(MediaTypeTest, FormatBufferAllocation)
{
    CMediaType mt;
    // A default type has a sample size of 1, not 0, which would mean variable size.
    EXPECT_EQ(1u, mt.GetSampleSize());
    BYTE* p = mt.AllocFormatBuffer(16);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(16u, mt.FormatLength());
    for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(0, p[i]);
    // A non-zero fill makes kept bytes distinguishable from zeroed ones after the block is
    // resized.
    memset(p, 0xAB, 16);

    // Growing from 16 to 24 leaves 0xAB in bytes 0 to 15 and zeros in 16 to 23. The block may
    // move, so the returned pointer replaces the old one.
    p = mt.ReallocFormatBuffer(24);  // keeps what fits, zeroes the rest
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(24u, mt.FormatLength());
    for (ULONG i = 0; i < 24; ++i) EXPECT_EQ(i < 16 ? 0xAB : 0, p[i]) << i;
    p = mt.ReallocFormatBuffer(8);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8u, mt.FormatLength());
    // Byte 7 is the last one that survives the cut to 8.
    EXPECT_EQ(0xAB, p[7]);

    const BYTE bytes[3] = {1, 2, 3};
    EXPECT_TRUE(mt.SetFormat(bytes, 3));
    EXPECT_EQ(3u, mt.FormatLength());
    EXPECT_EQ(0, memcmp(bytes, mt.Format(), 3));
    // A length without data is refused.
    EXPECT_FALSE(mt.SetFormat(nullptr, 3));
    mt.ResetFormatBuffer();
    EXPECT_EQ(nullptr, mt.Format());
    EXPECT_EQ(0u, mt.FormatLength());
}

TEST(MediaTypeTest, SampleSizeFlags)
{
    CMediaType mt;
    mt.SetSampleSize(1000);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(1000u, mt.GetSampleSize());
    // Size 0 stands for variable-size samples and clears the fixed-size flag.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(0u, mt.GetSampleSize());
    mt.SetTemporalCompression(TRUE);
    EXPECT_TRUE(mt.IsTemporalCompressed());
}

// In the table, partial tells whether the pattern has wildcards, and matches whether the full type
// fits it. Null GUIDs fit anything, but a GUID that is set must be equal. The format block counts
// only when the format type is given along with a block.
TEST(MediaTypeTest, WildcardsAndPartialMatches)
{
    const CMediaType full = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    EXPECT_FALSE(full.IsPartiallySpecified());

    CMediaType anyVideo(&MEDIATYPE_Video);
    CMediaType rgb8Only;
    rgb8Only.SetSubtype(&MEDIASUBTYPE_RGB8);
    CMediaType otherFormat(full);
    // Has the same GUIDs and length as the full type, so only the block's contents can make the
    // match fail.
    otherFormat.Format()[0] ^= 1;
    CMediaType anyVideoInfo;
    anyVideoInfo.SetFormatType(&FORMAT_VideoInfo);
    CMediaType anyVideoInfo2;
    anyVideoInfo2.SetFormatType(&FORMAT_VideoInfo2);
    CMediaType audio(&MEDIATYPE_Audio);
    // Default-constructed, with every GUID null, so it matches any type.
    const CMediaType nothing;
    struct Case {
        const char* name;
        const CMediaType* pPartial;
        bool partial;
        bool matches;
    };
    const Case cases[] = {
        {"all wildcards", &nothing, true, true},
        {"major only", &anyVideo, true, true},
        {"other major", &audio, true, false},
        {"other subtype", &rgb8Only, true, false},
        {"format type, any block", &anyVideoInfo, true, true},
        {"other format type", &anyVideoInfo2, true, false},
        {"full itself", &full, false, true},
        {"other format block", &otherFormat, false, false},
    };
    for (const Case& c : cases) {
        // The double negation turns a BOOL into a bool, so that any non-zero value compares equal
        // to true.
        EXPECT_EQ(c.partial, !!c.pPartial->IsPartiallySpecified()) << c.name;
        EXPECT_EQ(c.matches, !!full.MatchesPartial(c.pPartial)) << c.name;
    }
}

TEST(MediaTypeTest, FormatBlocksAreReadExactlyToTheirEnd)
{
    for (ULONG cb : {1u, 87u, 88u, 1111u}) {
        // The block ends where a no-access page begins: any read past its end faults.
        pxv::test::GuardedBuffer block(cb);
        // The values wrap at 256, so byte 20 is 260 - 256 = 4. Varied contents let the memcmp
        // notice shifted bytes.
        for (ULONG i = 0; i < cb; ++i) block.data()[i] = static_cast<BYTE>(i * 13);
        AM_MEDIA_TYPE outside = {};
        outside.majortype = MEDIATYPE_Video;
        outside.subtype = MEDIASUBTYPE_RGB24;
        outside.formattype = FORMAT_VideoInfo;
        outside.cbFormat = cb;
        // The structure only borrows the guarded block. It must not be given to FreeMediaType,
        // which would free memory that the guard owns.
        outside.pbFormat = block.data();
        CMediaType copy(outside);
        ASSERT_EQ(cb, copy.FormatLength());
        EXPECT_EQ(0, memcmp(block.data(), copy.Format(), cb));
        EXPECT_TRUE(copy == *AsMediaType(&outside));
        // Matched in both directions, so the guarded block is read once as the pattern and once as
        // the full type.
        EXPECT_TRUE(copy.MatchesPartial(AsMediaType(&outside)));
        EXPECT_TRUE(AsMediaType(&outside)->MatchesPartial(&copy));
        AM_MEDIA_TYPE* pCreated = CreateMediaType(&outside);
        ASSERT_NE(nullptr, pCreated);
        EXPECT_TRUE(copy == *AsMediaType(pCreated));
        DeleteMediaType(pCreated);
    }
}

}  // namespace
