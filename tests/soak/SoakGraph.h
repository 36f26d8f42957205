// A real Wine graph for the long-running tests: the tests' push source, the
// filter, the system's sample grabber and null renderer, no clock. The
// grabber's callback checks every delivered frame as it passes instead of
// keeping it, so that tens of thousands of frames cost no memory: a frame
// must be exactly the engine's output for its picture under one of the
// settings the test may have set.
#pragma once

#include "streams.h"
#include <qedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "FilterTestSupport.h"
#include "GraphTestSupport.h"
#include "MediaTestSupport.h"
#include "ZizUzoFilter.h"

namespace pxv::test::soak {

// The pictures a source cycles through, and for each what the filter may
// make of it: a copy, and the engine's output at each multiplier in play.
class CFrameOracle {
public:
    CFrameOracle(LONG lWidth, LONG lHeight, int cPictures, const std::vector<LONG>& multipliers);

    const std::vector<BYTE>& Picture(REFERENCE_TIME tStart) const;
    // Whether bytes are one candidate of the picture stamped tStart.
    bool Matches(REFERENCE_TIME tStart, const BYTE* pb, LONG cb) const;

private:
    size_t IndexOf(REFERENCE_TIME tStart) const;
    std::vector<std::vector<BYTE>> m_pictures;
    std::vector<std::vector<std::vector<BYTE>>> m_candidates;  // per picture
};

class CCheckingGrabber : public CGrabberCallbackBase {
public:
    explicit CCheckingGrabber(const CFrameOracle& oracle) : m_oracle(oracle) {}
    // Detaches itself from the grabber it serves: the grabber lets go of
    // its callback (a Release) whenever it is given another, and a test's
    // callback lives on its stack, gone before the fixture's TearDown.
    ~CCheckingGrabber();
    CCheckingGrabber(const CCheckingGrabber&) = delete;
    CCheckingGrabber& operator=(const CCheckingGrabber&) = delete;

    // Becomes the callback of this grabber.
    HRESULT Attach(ISampleGrabber* pGrabber);
    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override;

    std::atomic<long> m_cFrames{0};
    std::atomic<long> m_cWrong{0};
    std::atomic<REFERENCE_TIME> m_tFirstWrong{-1};

private:
    const CFrameOracle& m_oracle;
    CComRef<ISampleGrabber> m_pAttached;
};

// Source -> filter -> grabber -> null renderer, connected and stopped.
class SoakGraph : public ::testing::Test, protected CZizUzoGraph {
protected:
    static constexpr LONG kWidth = 64;
    static constexpr LONG kHeight = 16;

    void SetUp() override;
    void TearDown() override;
    static CMediaType SourceType();
    // Builds the chain around a filter (one reference taken over).
    void Build(CZizUzoFilter* pFilter, CCheckingGrabber* pCallback);
    // The source, the grabber and the renderer, not connected yet.
    void AddEnds(CCheckingGrabber* pCallback);
    // Adds a filter between the source and the grabber and connects it.
    HRESULT InsertFilter(IBaseFilter* pFilter);
    // One frame of picture i (stamped inside the source's duration).
    HRESULT Push(long index, const CFrameOracle& oracle);
};

// The time stamp of frame index: the stamps cycle inside the source's
// duration, so a long run never leaves the segment.
REFERENCE_TIME StampOf(long index);

}  // namespace pxv::test::soak
