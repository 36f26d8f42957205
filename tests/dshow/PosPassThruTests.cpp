// Seeking pass-throughs: ours over the input pin's peer, the renderer variant
// with registered media times, and the system's, made by CreatePosPassThru.
#include "streams.h"

#include <gtest/gtest.h>

#include "TestFilters.h"

namespace {

// Runs seeking calls on position pass-throughs and checks that they land on the push source
// feeding the transform's input pin. SetUp builds both filters unconnected. A test that needs a
// peer calls Connect first, builds a pass-through over the input pin, then compares its answers
// with the source pin's fields, read through Peer(). TearDown breaks the connection before
// dropping the filters, and compares the live object count with the one from SetUp, so a leaked
// pass-through fails its test too.
class PosPassThruTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before either filter exists, so both must be gone again for TearDown's comparison
        // to hold.
        m_cBefore = CBaseObject::ObjectsActive();
        m_pTransform = CTestTransform::Create();
        m_pSource = CreateTestSource({m_type});
    }
    void TearDown() override
    {
        // The two connected pins refer to each other, so both ends are broken before the final
        // releases. A test may have disconnected them already.
        m_pSource->Pin()->Disconnect();
        m_pTransform->Input()->Disconnect();
        EXPECT_EQ(0u, m_pSource->Release());
        EXPECT_EQ(0u, m_pTransform->Release());
        EXPECT_EQ(m_cBefore, CBaseObject::ObjectsActive());
    }
    void Connect() { ASSERT_EQ(S_OK, m_pSource->Pin()->Connect(m_pTransform->Input(), &m_type)); }
    CPushSourcePin* Peer() { return m_pSource->Pin(); }

    // The pass-throughs made with new start without a reference. The one obtained here is their
    // first, so releasing the returned interface destroys the object.
    template <class T>
    T* Query(CUnknown* pObject, REFIID riid)
    {
        T* p = nullptr;
        EXPECT_EQ(S_OK, pObject->NonDelegatingQueryInterface(riid, reinterpret_cast<void**>(&p)));
        return p;
    }

    const CMediaType m_type = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    LONG m_cBefore = 0;
    CTestTransform* m_pTransform = nullptr;
    CPushSource* m_pSource = nullptr;
};

TEST_F(PosPassThruTest, SeekingGoesToTheInputPinsPeer)
{
    Connect();
    HRESULT hr = S_OK;
    auto* pPassThru = new CPosPassThru(TEXT("pass-through"), nullptr, &hr, m_pTransform->Input());
    ASSERT_EQ(S_OK, hr);
    IMediaSeeking* pSeeking = Query<IMediaSeeking>(pPassThru, IID_IMediaSeeking);
    ASSERT_NE(nullptr, pSeeking);

    LONGLONG value = 0;
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&value));
    EXPECT_EQ(CPushSourcePin::kDuration, value);
    LONGLONG current = 12345, stop = 67890;
    // Both values are absolute and in the peer's own units, so they must arrive in its fields
    // unchanged.
    EXPECT_EQ(S_OK, pSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                           AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ(12345, Peer()->m_llCurrent);
    EXPECT_EQ(67890, Peer()->m_llStop);
    EXPECT_EQ(S_OK, pSeeking->GetCurrentPosition(&value));
    EXPECT_EQ(12345, value);
    EXPECT_EQ(S_OK, pSeeking->SetRate(2.0));
    double rate = 0;
    EXPECT_EQ(S_OK, pSeeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    GUID format;
    EXPECT_EQ(S_OK, pSeeking->GetTimeFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
    EXPECT_EQ(E_NOTIMPL, pSeeking->ConvertTimeFormat(&value, nullptr, 0, nullptr));  // the peer's answer
    EXPECT_EQ(E_POINTER, pSeeking->GetDuration(nullptr));

    // Without a peer there is no one to ask.
    m_pSource->Pin()->Disconnect();
    // The same pSeeking now fails where it worked before, so the pass-through has to look up the
    // peer at call time instead of remembering it.
    m_pTransform->Input()->Disconnect();
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pSeeking->GetDuration(&value));
    pSeeking->Release();
}

// IMediaPosition speaks in seconds as doubles while the peer counts 100-nanosecond units, so
// values are scaled by 10,000,000 on the way: 2.5 becomes 25,000,000 and reads back as 2.5.
TEST_F(PosPassThruTest, MediaPositionCountsInSeconds)
{
    Connect();
    HRESULT hr = S_OK;
    auto* pPassThru = new CPosPassThru(TEXT("pass-through"), nullptr, &hr, m_pTransform->Input());
    IMediaPosition* pPosition = Query<IMediaPosition>(pPassThru, IID_IMediaPosition);
    ASSERT_NE(nullptr, pPosition);
    REFTIME t = 0;
    EXPECT_EQ(S_OK, pPosition->get_Duration(&t));
    EXPECT_DOUBLE_EQ(10.0, t);
    EXPECT_EQ(S_OK, pPosition->put_CurrentPosition(2.5));
    EXPECT_EQ(25000000, Peer()->m_llCurrent);
    EXPECT_EQ(S_OK, pPosition->get_CurrentPosition(&t));
    EXPECT_DOUBLE_EQ(2.5, t);
    EXPECT_EQ(S_OK, pPosition->put_StopTime(4.0));
    EXPECT_EQ(40000000, Peer()->m_llStop);
    EXPECT_EQ(S_OK, pPosition->get_StopTime(&t));
    EXPECT_DOUBLE_EQ(4.0, t);
    EXPECT_EQ(S_OK, pPosition->put_CurrentPosition(1e300));  // saturates instead of overflowing
    EXPECT_EQ(MAXLONGLONG, Peer()->m_llCurrent);
    EXPECT_EQ(S_OK, pPosition->put_Rate(1.5));
    EXPECT_EQ(1.5, Peer()->m_dRate);
    double rate = 0;
    EXPECT_EQ(S_OK, pPosition->get_Rate(&rate));
    EXPECT_EQ(1.5, rate);
    EXPECT_EQ(S_OK, pPosition->get_PrerollTime(&t));
    EXPECT_EQ(0.0, t);
    EXPECT_EQ(E_NOTIMPL, pPosition->put_PrerollTime(1.0));
    LONG answer = 0;
    EXPECT_EQ(S_OK, pPosition->CanSeekForward(&answer));
    // Automation booleans use -1 for true, so comparing with TRUE would fail.
    EXPECT_EQ(-1, answer);
    EXPECT_EQ(S_OK, pPosition->CanSeekBackward(&answer));
    EXPECT_EQ(-1, answer);
    // Starts at a nonzero value so that the zero below must have been written by the call.
    UINT cInfo = 5;
    EXPECT_EQ(S_OK, pPosition->GetTypeInfoCount(&cInfo));
    EXPECT_EQ(0u, cInfo);
    EXPECT_EQ(E_POINTER, pPosition->get_Duration(nullptr));
    pPosition->Release();
}

TEST_F(PosPassThruTest, NoPinIsAnError)
{
    HRESULT hr = S_OK;
    // Lives on the stack and is never queried, so no reference count decides its lifetime.
    CPosPassThru passThru(TEXT("pass-through"), nullptr, &hr, nullptr);
    EXPECT_EQ(E_POINTER, hr);
    LONGLONG value = 0;
    // A missing pin answers differently from an unconnected one, which gives VFW_E_NOT_CONNECTED.
    EXPECT_EQ(E_NOTIMPL, passThru.GetDuration(&value));
}

TEST_F(PosPassThruTest, RendererReportsItsRegisteredTime)
{
    Connect();
    // Differs from the times registered below, so each answer shows whether it came from the peer
    // or from the renderer.
    Peer()->m_llCurrent = 777;
    HRESULT hr = S_OK;
    auto* pPassThru =
        new CRendererPosPassThru(TEXT("renderer pass-through"), nullptr, &hr, m_pTransform->Input());
    IMediaSeeking* pSeeking = Query<IMediaSeeking>(pPassThru, IID_IMediaSeeking);
    LONGLONG value = 0;
    LONGLONG end = 0;
    // GetMediaTime does not fall back to the peer, unlike GetCurrentPosition just after it.
    EXPECT_EQ(E_FAIL, pPassThru->GetMediaTime(&value, &end));
    EXPECT_EQ(S_OK, pSeeking->GetCurrentPosition(&value));
    EXPECT_EQ(777, value);  // nothing registered: the peer's

    EXPECT_EQ(S_OK, pPassThru->RegisterMediaTime(1000, 2000));
    EXPECT_EQ(S_OK, pSeeking->GetCurrentPosition(&value));
    EXPECT_EQ(1000, value);
    EXPECT_EQ(S_OK, pPassThru->GetMediaTime(&value, &end));
    EXPECT_EQ(2000, end);

    IMemAllocator* pAllocator = nullptr;
    ASSERT_EQ(S_OK, CreateMemoryAllocator(&pAllocator));
    // One 16-byte buffer, alignment 1, no prefix. The sample carries only a time here, so its size
    // is of no interest.
    ALLOCATOR_PROPERTIES props = {1, 16, 1, 0}, actual;
    ASSERT_EQ(S_OK, pAllocator->SetProperties(&props, &actual));
    ASSERT_EQ(S_OK, pAllocator->Commit());
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0));
    REFERENCE_TIME tStart = 5000;
    // With a start but no stop, the registered end equals the start, 5000 for both.
    pSample->SetTime(&tStart, nullptr);
    EXPECT_EQ(S_OK, pPassThru->RegisterMediaTime(pSample));
    EXPECT_EQ(S_OK, pPassThru->GetMediaTime(&value, &end));
    EXPECT_EQ(5000, value);
    EXPECT_EQ(5000, end);
    pSample->SetTime(nullptr, nullptr);
    EXPECT_TRUE(FAILED(pPassThru->RegisterMediaTime(pSample)));
    pSample->Release();
    pAllocator->Decommit();
    pAllocator->Release();

    EXPECT_EQ(S_OK, pPassThru->EOS());  // the end is the stop position
    EXPECT_EQ(S_OK, pSeeking->GetCurrentPosition(&value));
    EXPECT_EQ(CPushSourcePin::kDuration, value);
    // Drops the registered state, so the position comes from the peer again.
    EXPECT_EQ(S_OK, pPassThru->ResetMediaTime());
    EXPECT_EQ(S_OK, pSeeking->GetCurrentPosition(&value));
    EXPECT_EQ(777, value);
    pSeeking->Release();
}

TEST_F(PosPassThruTest, SystemPassThruForwardsToThePeer)
{
    Connect();
    IUnknown* pPassThru = nullptr;
    EXPECT_EQ(E_POINTER, CreatePosPassThru(nullptr, FALSE, m_pTransform->Input(), nullptr));
    ASSERT_EQ(S_OK, CreatePosPassThru(nullptr, FALSE, m_pTransform->Input(), &pPassThru));
    IMediaSeeking* pSeeking = nullptr;
    ASSERT_EQ(S_OK, CMediaSeekingForwarder::SeekingOf(pPassThru, &pSeeking));
    LONGLONG duration = 0;
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&duration));
    EXPECT_EQ(CPushSourcePin::kDuration, duration);
    pSeeking->Release();
    pPassThru->Release();
    // pSeeking still holds the released pointer here, so the null check below proves that the call
    // clears its output on failure.
    EXPECT_EQ(E_NOTIMPL, CMediaSeekingForwarder::SeekingOf(nullptr, &pSeeking));
    EXPECT_EQ(nullptr, pSeeking);
}

}  // namespace
