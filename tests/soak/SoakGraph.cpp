/*
 * Works out in advance every buffer the filter may validly deliver, then checks delivered samples
 * against them while the graph runs. The time stamp is the one link between both ends: Push picks
 * a picture by its stamp, and SampleCB finds the candidates again from the stamp on the sample.
 * Build needs the graph that SetUp creates; it adds the ends first, because InsertFilter connects
 * to pins of the source, grabber and renderer.
 */
#include "SoakGraph.h"

#include <algorithm>

namespace pxv::test::soak {
namespace {
constexpr long kStampCycle = 200;  // frames of 40 ms: 8 s, inside the 10 s source
}

REFERENCE_TIME StampOf(long index)
{
    // Index 203 gets 3 * 40 ms = 120 ms, the same stamp as index 3.
    return (index % kStampCycle) * pxv::test::CPushSourcePin::kFrameTime;
}

CFrameOracle::CFrameOracle(LONG lWidth, LONG lHeight, int cPictures, const std::vector<LONG>& multipliers)
{
    // No padding is added here, so a row must fill whole 4-byte units by itself: 64 * 3 = 192
    // bytes, times 16 rows = 3072.
    const size_t cb = static_cast<size_t>(lWidth * 3 * lHeight);  // rows of whole 4-byte multiples
    for (int i = 0; i < cPictures; ++i) {
        m_pictures.push_back(pxv::test::PatternBytes(cb, 100 + i));
        std::vector<std::vector<BYTE>> candidates = {m_pictures.back()};
        for (const LONG m : multipliers) {
            candidates.push_back(
                pxv::test::ExpectedOutput(m_pictures.back(), m_pictures.back(), lWidth, lHeight, 24, m));
        }
        m_candidates.push_back(std::move(candidates));
    }
}

size_t CFrameOracle::IndexOf(REFERENCE_TIME tStart) const
{
    // The division finds the frame and the remainder its picture: with 5 pictures, 280 ms is frame
    // 7 and picture 2. There must be at least one picture.
    return static_cast<size_t>(tStart / pxv::test::CPushSourcePin::kFrameTime) % m_pictures.size();
}

const std::vector<BYTE>& CFrameOracle::Picture(REFERENCE_TIME tStart) const
{
    return m_pictures[IndexOf(tStart)];
}

bool CFrameOracle::Matches(REFERENCE_TIME tStart, const BYTE* pb, LONG cb) const
{
    // SampleCB starts from -1, which the division would round to 0 and so compare with picture 0;
    // a sample left without a stamp must count as wrong instead.
    if (tStart < 0 || !pb) {
        return false;
    }
    const auto& candidates = m_candidates[IndexOf(tStart)];
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::vector<BYTE>& c) {
        // The size is compared first, so std::equal never reads past the cb bytes at pb.
        return static_cast<size_t>(cb) == c.size() && std::equal(c.begin(), c.end(), pb);
    });
}

CCheckingGrabber::~CCheckingGrabber()
{
    if (m_pAttached) {
        m_pAttached->SetCallback(nullptr, 0);
    }
}

HRESULT CCheckingGrabber::Attach(ISampleGrabber* pGrabber)
{
    // The 0 selects SampleCB, which gets the sample with its stamp, rather than BufferCB.
    const HRESULT hr = pGrabber->SetCallback(this, 0);
    if (SUCCEEDED(hr)) {
        m_pAttached = CComRef<ISampleGrabber>(pGrabber);
    }
    return hr;
}

STDMETHODIMP CCheckingGrabber::SampleCB(double, IMediaSample* pSample)
{
    BYTE* pb = nullptr;
    REFERENCE_TIME tStart = -1;
    REFERENCE_TIME tStop = -1;
    pSample->GetPointer(&pb);
    pSample->GetTime(&tStart, &tStop);
    if (!m_oracle.Matches(tStart, pb, pSample->GetActualDataLength())) {
        // The atomic increment yields 1 just once, so later wrong frames cannot replace the first
        // stamp.
        if (++m_cWrong == 1) {
            m_tFirstWrong = tStart;
        }
    }
    // Counted after the check, so a thread that sees this frame in m_cFrames finds its verdict
    // already in m_cWrong.
    ++m_cFrames;
    return S_OK;
}

void SoakGraph::SetUp()
{
    ASSERT_EQ(0, CBaseObject::ObjectsActive());
    ASSERT_NO_FATAL_FAILURE(CreateGraph());
}

CMediaType SoakGraph::SourceType()
{
    pxv::test::VideoTypeDesc desc = pxv::test::Rgb24Type(kWidth, kHeight);
    CMediaType mt = pxv::test::ToMediaType(desc);
    mt.SetSampleSize(desc.Bmi().biSizeImage);
    return mt;
}

void SoakGraph::AddEnds(CCheckingGrabber* pCallback)
{
    ASSERT_NO_FATAL_FAILURE(AddSource({SourceType()}));
    ASSERT_NO_FATAL_FAILURE(AddGrabber(m_pGrabberOut, m_pGrabberOutFilter, nullptr, L"grabber"));
    ASSERT_EQ(S_OK, pCallback->Attach(m_pGrabberOut.Get()));
    AddRenderer();
}

HRESULT SoakGraph::InsertFilter(IBaseFilter* pFilter)
{
    const CMediaType mt = SourceType();
    HRESULT hr = m_pGraph->AddFilter(pFilter, L"Edge Enhance");
    if (SUCCEEDED(hr)) {
        hr = m_pGraph->ConnectDirect(m_pSource->Pin(), pxv::test::FirstPin(pFilter, PINDIR_INPUT).Get(), &mt);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pGraph->ConnectDirect(pxv::test::FirstPin(pFilter, PINDIR_OUTPUT).Get(),
                                     pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get(),
                                     nullptr);
    }
    // The grabber takes a type downstream only once its input has one; its
    // output stays connected when the filter leaves.
    CComRef<IPin> pGrabberOut = pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_OUTPUT);
    CComRef<IPin> pPeer;
    // When a filter is inserted again, the grabber's output still has its peer and this step is
    // skipped.
    if (SUCCEEDED(hr) && pGrabberOut->ConnectedTo(pPeer.ReleaseAndGetAddressOf()) != S_OK) {
        hr = m_pGraph->Connect(pGrabberOut.Get(), pxv::test::FirstPin(m_pRenderer.Get(), PINDIR_INPUT).Get());
    }
    return hr;
}

void SoakGraph::Build(CZizUzoFilter* pFilter, CCheckingGrabber* pCallback)
{
    m_pFilter = pFilter;
    ASSERT_NE(nullptr, m_pFilter);
    AddEnds(pCallback);
    ASSERT_EQ(S_OK, InsertFilter(m_pFilter));
}

HRESULT SoakGraph::Push(long index, const CFrameOracle& oracle)
{
    // The picture follows the stamp, not the index, so it agrees with Matches after the stamps
    // wrap: with 7 pictures, index 200 is stamped 0 and must carry picture 0, though 200 % 7 is 4.
    const REFERENCE_TIME t = StampOf(index);
    return m_pSource->Pin()->PushFrame(oracle.Picture(t), t);
}

void SoakGraph::TearDown()
{
    // The graph holds references to its filters, so the objects can be counted only after it is
    // released.
    ReleaseGraph();
    EXPECT_EQ(0, CBaseObject::ObjectsActive()) << "a filter, pin or pass-through is left";
}

}  // namespace pxv::test::soak
