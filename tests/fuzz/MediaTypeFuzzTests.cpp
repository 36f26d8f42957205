// Generated media types against the filter's pins, each format block flush
// against an inaccessible page: QueryAccept on both pins, ReceiveConnection
// on the unconnected input, and in-stream changes on a streaming filter
// whose input samples are short, long or empty. Every answer must be one the
// pins document, an accepted type must meet the input rules, and a faulting
// read past a block ends the run with the case to replay (the seed line is
// printed first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "FilterTestSupport.h"
#include "FuzzSeed.h"
#include "TypeGenerator.h"

namespace {

using pxv::test::CZizUzoRig;

// A sample that offers IMediaSample2 and hands out the generated type by
// pointer, as the runtime's samples do: the pin reads it in place, so the
// block stays flush against its guard page.
class CTypedSample : public pxv::test::CTestSample {
public:
    CTypedSample(std::size_t cbBuffer, AM_MEDIA_TYPE* pmt) : CTestSample(cbBuffer, true), m_pmt(pmt) {}

    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override
    {
        AM_SAMPLE2_PROPERTIES props{};
        const HRESULT hr = CTestSample::GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        if (FAILED(hr)) {
            return hr;
        }
        if (m_pmt) {
            props.pMediaType = m_pmt;
            props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        }
        std::memcpy(pbProperties, &props, std::min<std::size_t>(cbProperties, sizeof(props)));
        return S_OK;
    }

private:
    AM_MEDIA_TYPE* m_pmt;
};

constexpr LONG kBaseWidth = 29;
constexpr LONG kBaseHeight = 5;
constexpr long kSpareOutput = 16384;  // room for some larger frames

CMediaType BaseType()
{
    return pxv::test::ToMediaType(pxv::test::Rgb24Type(kBaseWidth, kBaseHeight));
}

// An input sample of random size and fill, carrying pmt when given.
CComRef<pxv::test::CTestSample> RandomSample(std::mt19937_64& rng, AM_MEDIA_TYPE* pmt)
{
    const std::size_t cb = rng() % 3 == 0 ? rng() % 64 : rng() % (88 * kBaseHeight + kSpareOutput);
    CComRef<pxv::test::CTestSample> p(new CTypedSample(cb, pmt), false);
    // The bytes matter little to the type checks: one random value, and
    // some edges so that an engine run has work.
    std::memset(p->m_buffer.data(), static_cast<int>(rng() & 0xFF), cb);
    for (std::size_t i = 0; i < cb; i += 7) {
        p->m_buffer.data()[i] ^= 0x5A;
    }
    p->m_cbActual = static_cast<LONG>(cb ? rng() % (cb + 1) : 0);
    p->SetTimes(0, 1);
    return p;
}

class MediaTypeFuzz : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, m_unconnected.Join());
        m_streaming.m_allocator.m_cbExtra = kSpareOutput;
        m_streaming.ConnectBoth(BaseType());
        ASSERT_EQ(S_OK, m_streaming.Filter()->Pause());
    }

    void TearDown() override
    {
        // A fault inside a case ends up here (the test framework catches
        // it): name the case to replay.
        if (HasFailure()) {
            std::printf("replay: PXV_FUZZ_SEED=%llu PXV_FUZZ_FIRST=%llu PXV_FUZZ_COUNT=1\n",
                        static_cast<unsigned long long>(m_seed), static_cast<unsigned long long>(m_case));
        }
        m_streaming.m_allocator.m_handedOut.clear();
        m_streaming.TearDown();
        m_unconnected.TearDown();
        EXPECT_EQ(1, m_streaming.m_upstream.References());
        EXPECT_EQ(1, m_unconnected.m_upstream.References());
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }

    // The unconnected input: QueryAccept and ReceiveConnection agree, and
    // only a type meeting the rules connects.
    void Unconnected(AM_MEDIA_TYPE* pmt, const std::string& where)
    {
        CXFormInputPin* pIn = m_unconnected.Input();
        const HRESULT hrAccept = pIn->QueryAccept(pmt);
        ASSERT_TRUE(hrAccept == S_OK || hrAccept == S_FALSE) << where << std::hex << hrAccept;
        const HRESULT hrConnect = pIn->ReceiveConnection(&m_unconnected.m_upstream, pmt);
        ASSERT_TRUE(hrConnect == S_OK || hrConnect == VFW_E_TYPE_NOT_ACCEPTED)
            << where << std::hex << hrConnect;
        ASSERT_EQ(hrAccept == S_OK, hrConnect == S_OK) << where;
        if (hrConnect == S_OK) {
            ASSERT_TRUE(pxv::test::fuzz::MeetsInputRules(*pmt)) << where << " connected";
            ASSERT_EQ(S_OK, pIn->Disconnect()) << where;
            ++m_cConnected;
        }
        ASSERT_EQ(1, m_unconnected.m_upstream.References()) << where;
    }

    // The streaming filter: the output pin's QueryAccept, then the type with
    // a sample. A refused change ends the stream as documented; a flush
    // makes the pin take samples again. An accepted one is undone by the
    // connection's own type, which must be taken back.
    void InStream(std::mt19937_64& rng, AM_MEDIA_TYPE* pmt, const std::string& where)
    {
        CZizUzoRig& rig = m_streaming;
        const HRESULT hrOut = rig.Output()->QueryAccept(pmt);
        ASSERT_TRUE(hrOut == S_OK || hrOut == S_FALSE) << where << std::hex << hrOut;
        rig.m_downstream.m_hrQueryAccept = rng() % 4 == 0 ? S_FALSE : S_OK;
        const HRESULT hr = rig.Input()->Receive(RandomSample(rng, pmt).Get());
        rig.m_downstream.m_hrQueryAccept = S_OK;
        ASSERT_TRUE(hr == S_OK || hr == VFW_E_INVALIDMEDIATYPE) << where << std::hex << hr;
        if (hr == S_OK) {
            ASSERT_TRUE(pxv::test::fuzz::MeetsInputRules(*pmt)) << where << " taken in stream";
            ++m_cTakenInStream;
            CMediaType mtBase = BaseType();
            CComRef<pxv::test::CTestSample> pBack = RandomSample(rng, &mtBase);
            ASSERT_EQ(S_OK, rig.Input()->Receive(pBack.Get())) << where << " the connection's type back";
        } else {
            ASSERT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT)) << where;
            ASSERT_EQ(S_OK, rig.Input()->BeginFlush());
            ASSERT_EQ(S_OK, rig.Input()->EndFlush());
        }
        rig.m_downstream.Clear();
        rig.m_graph.ClearEvents();
        rig.m_allocator.m_handedOut.clear();
        rig.m_allocator.m_requests.clear();
    }

    CZizUzoRig m_unconnected;
    CZizUzoRig m_streaming;
    std::uint64_t m_seed = 0;
    std::uint64_t m_cConnected = 0;
    std::uint64_t m_cTakenInStream = 0;
    std::uint64_t m_case = 0;
};

TEST_F(MediaTypeFuzz, GeneratedTypesGetOnlyDocumentedAnswers)
{
    const pxv::test::fuzz::RunRange range = pxv::test::fuzz::RangeFromEnvironment("media types", 5000);
    pxv::test::fuzz::CTypeGenerator generator;
    m_seed = range.seed;
    pxv::test::fuzz::ReportCrashesOf(range.seed, &m_case);
    for (std::uint64_t i = range.first; i < range.first + range.count; ++i) {
        m_case = i;
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(range.seed, i);
        AM_MEDIA_TYPE* pmt = generator.Next(rng);
        const std::string where = "case " + std::to_string(i) + " (" + generator.Describe() + "): ";
        Unconnected(pmt, where);
        if (HasFatalFailure()) {
            return;
        }
        InStream(rng, pmt, where);
        if (HasFatalFailure()) {
            return;
        }
    }
    // How far the types reached: a generator that never gets past the
    // first checks proves little.
    std::printf("%llu connected, %llu taken in stream\n", static_cast<unsigned long long>(m_cConnected),
                static_cast<unsigned long long>(m_cTakenInStream));
    EXPECT_GT(m_cConnected, range.count / 50);
    EXPECT_GT(m_cTakenInStream, 0u);
}

}  // namespace
