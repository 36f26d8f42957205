// Tens of thousands of frames through the filter in a real Wine graph while
// another thread keeps changing what the graph and the filter do: state
// changes, seeks, flushes, settings through dispatch, CommitSettings and the
// geometry members. A hang ends the run naming the action it hung in; every
// frame delivered must be exactly the engine's output for its picture under
// one consistent set of settings.
#include "SoakGraph.h"

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "DispatchCall.h"
#include "FilterTestSupport.h"
#include "FuzzSeed.h"

namespace {

constexpr long kFramesToDeliver = 20000;
constexpr std::array<LONG, 2> kMultipliers = {200, 700};

enum class Action {
    Pause,
    Run,
    StopThenRun,
    Seek,
    Flush,
    SetEnabled,
    SetEnableMultiplier,
    SetMultiplier,
    Commit,
    Geometry,
    Count
};

constexpr const char* kActionNames[] = {"Pause",
                                        "Run",
                                        "Stop then Run",
                                        "seek",
                                        "flush",
                                        "Enabled through IDispatch",
                                        "EnableMultiplier through IDispatch",
                                        "Multiplier through IDispatch",
                                        "CommitSettings",
                                        "geometry getter"};
static_assert(sizeof kActionNames / sizeof *kActionNames == static_cast<size_t>(Action::Count),
              "a name each");

class GraphSoak : public pxv::test::soak::SoakGraph {
protected:
    // One action of the controller; false when its answer was wrong.
    bool Perform(Action action, std::mt19937_64& rng)
    {
        switch (action) {
            case Action::Pause:
                return SUCCEEDED(m_pControl->Pause());
            case Action::Run:
                return SUCCEEDED(m_pControl->Run());
            case Action::StopThenRun:
                return SUCCEEDED(m_pControl->Stop()) && SUCCEEDED(m_pControl->Run());
            case Action::Seek: {
                LONGLONG llPosition =
                    static_cast<LONGLONG>(rng() % 200) * pxv::test::CPushSourcePin::kFrameTime;
                return SUCCEEDED(m_pSeeking->SetPositions(&llPosition, AM_SEEKING_AbsolutePositioning,
                                                          nullptr, AM_SEEKING_NoPositioning));
            }
            case Action::Flush:
                // As a source does for a seek of its own: from a thread other
                // than the streaming one.
                return SUCCEEDED(m_pSource->Pin()->DeliverBeginFlush()) &&
                       SUCCEEDED(m_pSource->Pin()->DeliverEndFlush());
            case Action::SetEnabled:
                return Put(m_pDispatch.Get(), 9, Variant::Bool(rng() % 3 != 0)).hr == S_OK;
            case Action::SetEnableMultiplier:
                return Put(m_pDispatch.Get(), 10, Variant::Bool(rng() % 2 != 0)).hr == S_OK;
            case Action::SetMultiplier:
                return Put(m_pDispatch.Get(), 11, Variant::I4(kMultipliers[rng() % kMultipliers.size()]))
                           .hr == S_OK;
            case Action::Commit:
                return m_pCommon->CommitSettings() == S_OK;
            case Action::Geometry: {
                LONG lWidth = 0;
                LONG lHeight = 0;
                LONG lBits = 0;
                return m_pZizUzo->get_InWidth(&lWidth) == S_OK && lWidth == kWidth &&
                       m_pZizUzo->get_OutHeight(&lHeight) == S_OK && lHeight == kHeight &&
                       m_pCommon->get_OutBits(0, &lBits) == S_OK && lBits == 24;
            }
            default:
                return false;
        }
    }

    CComRef<IMediaSeeking> m_pSeeking;
    CComRef<IDispatch> m_pDispatch;
    CComRef<IPXVZizUzo> m_pZizUzo;
    CComRef<IPXMCommon> m_pCommon;
};

TEST_F(GraphSoak, FramesStayExactWhileEverythingElseChanges)
{
    std::vector<LONG> multipliers = {100};
    multipliers.insert(multipliers.end(), kMultipliers.begin(), kMultipliers.end());
    const pxv::test::soak::CFrameOracle oracle(kWidth, kHeight, 5, multipliers);
    pxv::test::soak::CCheckingGrabber grabber(oracle);
    Build(pxv::test::NewZizUzoFilter(), &grabber);
    m_pFilter->put_Multiplier(kMultipliers[0]);
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaSeeking, m_pSeeking.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IDispatch, m_pDispatch.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXMCommon, m_pCommon.ReleaseAndGetVoid()));

    const pxv::test::fuzz::RunRange range = pxv::test::fuzz::RangeFromEnvironment("graph soak", 1);
    std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(range.seed, 0);
    std::atomic<bool> bDone{false};
    std::atomic<long> cPushed{0};
    std::map<HRESULT, long> pushResults;  // the pusher's only
    std::array<long, static_cast<size_t>(Action::Count)> performed{};
    std::array<long, static_cast<size_t>(Action::Count)> wrong{};
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    {
        pxv::test::Watchdog watchdog("graph soak", 240000);
        pxv::test::TestThread pusher([&] {
            for (long i = 0; !bDone; ++i) {
                const HRESULT hr = Push(i, oracle);
                ++pushResults[hr];
                ++cPushed;
                if (FAILED(hr)) {
                    Sleep(0);  // stopped: wait for the next Run
                }
            }
        });
        long cSeen = 0;
        while (grabber.m_cFrames < kFramesToDeliver) {
            // Every few frames (or, while paused, a moment).
            const long cWait = 1 + static_cast<long>(rng() % 8);
            for (int n = 0; n < 200 && grabber.m_cFrames < cSeen + cWait; ++n) {
                Sleep(0);
            }
            cSeen = grabber.m_cFrames;
            const auto action = static_cast<Action>(rng() % static_cast<size_t>(Action::Count));
            watchdog.Step(kActionNames[static_cast<size_t>(action)]);
            ++performed[static_cast<size_t>(action)];
            if (!Perform(action, rng)) {
                ++wrong[static_cast<size_t>(action)];
            }
            watchdog.Step("waiting for frames");
        }
        watchdog.Step("Stop at the end");
        bDone = true;
        m_pControl->Stop();
        pusher.Join();
    }
    std::printf("%ld frames delivered of %ld pushed\n", grabber.m_cFrames.load(), cPushed.load());
    for (size_t a = 0; a < performed.size(); ++a) {
        std::printf("  %-36s %6ld\n", kActionNames[a], performed[a]);
        EXPECT_GT(performed[a], 0) << kActionNames[a];
        EXPECT_EQ(0, wrong[a]) << kActionNames[a] << " answered wrongly";
    }
    // Pushes meet a graph that is stopping, stopped, flushing or being
    // woken from a wait by a state change; nothing else may answer them.
    for (const auto& r : pushResults) {
        std::printf("  push answered 0x%08lx %ld times\n", static_cast<unsigned long>(r.first), r.second);
        EXPECT_TRUE(r.first == S_OK || r.first == S_FALSE || r.first == VFW_E_NOT_COMMITTED ||
                    r.first == VFW_E_WRONG_STATE || r.first == VFW_E_TIMEOUT)
            << std::hex << r.first;
    }
    EXPECT_EQ(0, grabber.m_cWrong.load()) << "first wrong frame stamped " << grabber.m_tFirstWrong.load();
    EXPECT_GE(grabber.m_cFrames.load(), kFramesToDeliver);
    m_pSeeking.Reset();
    m_pDispatch.Reset();
    m_pZizUzo.Reset();
    m_pCommon.Reset();
}

}  // namespace
