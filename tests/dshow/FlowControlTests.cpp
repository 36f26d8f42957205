// The dynamic output pin's flow control: blocking and unblocking through
// IPinFlowControl, the users counted by Start/StopUsingOutputPin, the stop
// event releasing a waiting user, and reconnection through IGraphConfig.
#include "streams.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "TestFilters.h"

namespace {

// A streaming thread of the test's own: one StartUsingOutputPin, held until
// told to stop using the pin.
class CUser {
public:
    explicit CUser(CDynamicOutputPin* pPin) : m_pPin(pPin)
    {
        m_hRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this] {
            m_hr = m_pPin->StartUsingOutputPin();
            m_bStarted = true;
            if (SUCCEEDED(m_hr)) {
                WaitForSingleObject(m_hRelease, INFINITE);
                m_pPin->StopUsingOutputPin();
            }
            m_bDone = true;
        });
    }
    ~CUser()
    {
        Release();
        if (m_thread.joinable()) m_thread.join();
        CloseHandle(m_hRelease);
    }
    void Release() { SetEvent(m_hRelease); }
    HRESULT Join()
    {
        Release();
        if (m_thread.joinable()) m_thread.join();
        return m_hr;
    }
    // Waits (a bounded number of turns) until the thread is inside the pin.
    bool WaitStarted()
    {
        for (int i = 0; i < 10000 && !m_bStarted; ++i) Sleep(1);
        return m_bStarted;
    }

    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bDone{false};

private:
    CDynamicOutputPin* const m_pPin;
    HANDLE m_hRelease;
    std::atomic<HRESULT> m_hr{E_PENDING};
    std::thread m_thread;
};

class FlowControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cBefore = CBaseObject::ObjectsActive();
        m_pTransform = CTestTransform::Create();
        m_pPin = m_pTransform->Output();
        m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_hBlocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_pPin->SetConfigInfo(&m_graph, m_hStop);
        ASSERT_EQ(S_OK, m_pPin->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void**>(&m_pFlow)));
    }
    void TearDown() override
    {
        m_pFlow->Block(0, nullptr);
        m_pFlow->Release();
        CloseHandle(m_hStop);
        CloseHandle(m_hBlocked);
        EXPECT_EQ(0u, m_pTransform->Release());
        EXPECT_EQ(m_cBefore, CBaseObject::ObjectsActive());
    }
    bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
    // True once a block (pending or in force) has been requested.
    bool WaitBlockSeen()
    {
        for (int i = 0; i < 10000; ++i) {
            if (m_pPin->BlockRequested()) return true;
            Sleep(1);
        }
        return false;
    }

    LONG m_cBefore = 0;
    CTestTransform* m_pTransform = nullptr;
    CTestOutputPin* m_pPin = nullptr;
    IPinFlowControl* m_pFlow = nullptr;
    pxv::test::CFakeGraph m_graph;
    HANDLE m_hStop = nullptr;
    HANDLE m_hBlocked = nullptr;
};

TEST_F(FlowControlTest, BlockWithoutUsersIsImmediate)
{
    EXPECT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked));
    EXPECT_TRUE(Signalled(m_hBlocked));
    // The blocking thread may still use the pin; it stays blocked for others.
    EXPECT_EQ(S_OK, m_pPin->StartUsingOutputPin());
    EXPECT_TRUE(m_pPin->StreamingThreadUsingOutputPin());
    m_pPin->StopUsingOutputPin();
    EXPECT_FALSE(m_pPin->StreamingThreadUsingOutputPin());
    EXPECT_EQ(S_OK, m_pFlow->Block(0, nullptr));
    EXPECT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));  // synchronous, no users
}

TEST_F(FlowControlTest, ArgumentsAndSecondBlocks)
{
    EXPECT_EQ(E_INVALIDARG, m_pFlow->Block(2, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_pFlow->Block(0, m_hBlocked));
    EXPECT_EQ(S_OK, m_pFlow->Block(0, nullptr));  // not blocked: nothing to undo
    ASSERT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    EXPECT_EQ(VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    HRESULT hrOther = S_OK;
    std::thread other([&] { hrOther = m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked); });
    other.join();
    EXPECT_EQ(VFW_E_PIN_ALREADY_BLOCKED, hrOther);
}

TEST_F(FlowControlTest, BlockWaitsForTheLastUser)
{
    CUser user(m_pPin);
    ASSERT_TRUE(user.WaitStarted());
    ASSERT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked));
    EXPECT_FALSE(Signalled(m_hBlocked));  // pending: the user is still inside
    EXPECT_EQ(S_OK, user.Join());
    EXPECT_TRUE(Signalled(m_hBlocked));
}

TEST_F(FlowControlTest, SynchronousBlockReturnsWhenTheUserLeaves)
{
    CUser user(m_pPin);
    ASSERT_TRUE(user.WaitStarted());
    std::atomic<HRESULT> hrBlock{E_PENDING};
    std::atomic<bool> bBlockDone{false};
    std::thread blocker([&] {
        hrBlock = m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
        bBlockDone = true;
    });
    EXPECT_TRUE(WaitBlockSeen());
    EXPECT_FALSE(bBlockDone);  // cannot be done while the user is inside
    EXPECT_EQ(S_OK, user.Join());
    blocker.join();
    EXPECT_EQ(S_OK, hrBlock);
}

TEST_F(FlowControlTest, WithdrawingAPendingSynchronousBlockReleasesItsCaller)
{
    CUser user(m_pPin);
    ASSERT_TRUE(user.WaitStarted());
    std::atomic<HRESULT> hrBlock{E_PENDING};
    std::thread blocker([&] { hrBlock = m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
    EXPECT_TRUE(WaitBlockSeen());
    EXPECT_EQ(S_OK, m_pFlow->Block(0, nullptr));
    blocker.join();
    EXPECT_EQ(VFW_E_STATE_CHANGED, hrBlock);
    EXPECT_EQ(S_OK, user.Join());
}

struct ReleaseCase {
    const char* name;
    bool bStopEvent;  // release by the stop event, else by unblocking
    HRESULT hr;
};

class BlockedUserTest : public FlowControlTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(BlockedUserTest, WaitingUserIsReleased)
{
    ASSERT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    CUser user(m_pPin);
    Sleep(10);                      // give the user a chance to reach its wait; not required
    EXPECT_FALSE(user.m_bStarted);  // blocked pins admit no one
    if (GetParam().bStopEvent) {
        SetEvent(m_hStop);
    } else {
        m_pFlow->Block(0, nullptr);
    }
    EXPECT_EQ(GetParam().hr, user.Join());
}

INSTANTIATE_TEST_SUITE_P(Release, BlockedUserTest,
                         ::testing::Values(ReleaseCase{"unblock", false, S_OK},
                                           ReleaseCase{"stop event", true, VFW_E_STATE_CHANGED}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             return std::string(info.param.bStopEvent ? "StopEvent" : "Unblock");
                         });

TEST_F(FlowControlTest, StopEventAlreadySetFailsAtOnceWhileBlocked)
{
    SetEvent(m_hStop);
    EXPECT_EQ(S_OK, m_pPin->StartUsingOutputPin());  // not blocked: the event does not matter
    m_pPin->StopUsingOutputPin();
    ASSERT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    HRESULT hr = S_OK;
    std::thread other([&] { hr = m_pPin->StartUsingOutputPin(); });
    other.join();
    EXPECT_EQ(VFW_E_STATE_CHANGED, hr);
}

TEST_F(FlowControlTest, StateChangesDriveTheStopEvent)
{
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, m_pPin->Inactive());  // unconnected: no allocator
    EXPECT_TRUE(Signalled(m_hStop));
    m_pPin->DeliverEndFlush();  // not connected, but the event is reset first
    EXPECT_FALSE(Signalled(m_hStop));
    m_pPin->DeliverBeginFlush();
    EXPECT_TRUE(Signalled(m_hStop));
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, m_pPin->Active());
    EXPECT_FALSE(Signalled(m_hStop));  // reset before the allocator is asked

    // Without configuration or stop event the pin cannot run.
    m_pPin->SetConfigInfo(nullptr, m_hStop);
    EXPECT_EQ(E_FAIL, m_pPin->Active());
    m_pPin->SetConfigInfo(&m_graph, nullptr);
    EXPECT_EQ(E_FAIL, m_pPin->Active());
}

TEST_F(FlowControlTest, DynamicReconnectGoesThroughTheGraphConfig)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    m_graph.m_onReconnect = [](IPin*, const AM_MEDIA_TYPE*) { return VFW_E_CANNOT_CONNECT; };
    EXPECT_EQ(VFW_E_CANNOT_CONNECT, m_pPin->DynamicReconnect(&mt));
    ASSERT_EQ(1, m_graph.m_cReconnects);
    EXPECT_EQ(static_cast<IPin*>(m_pPin), m_graph.m_pReconnectPin);
    EXPECT_EQ(nullptr, m_graph.m_pReconnectInputPin);
    EXPECT_EQ(&mt, m_graph.m_pReconnectType);
    EXPECT_EQ(nullptr, m_graph.m_pReconnectUsingFilter);
    EXPECT_EQ(m_hStop, m_graph.m_hReconnectAbortEvent);
    EXPECT_EQ(static_cast<DWORD>(AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS |
                                 AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS),
              m_graph.m_dwReconnectFlags);

    m_pPin->SetConfigInfo(nullptr, nullptr);
    EXPECT_EQ(E_FAIL, m_pPin->DynamicReconnect(&mt));
    m_pPin->SetConfigInfo(&m_graph, nullptr);
    EXPECT_EQ(E_FAIL, m_pPin->DynamicReconnect(&mt));
    EXPECT_EQ(1, m_graph.m_cReconnects);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pPin->ChangeMediaType(&mt));
}

TEST_F(FlowControlTest, ThreadInsideThePinEntersAgainDespiteAPendingBlock)
{
    HANDLE hInside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hAgain = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HRESULT> hrNested{E_PENDING};
    std::thread user([&] {
        if (FAILED(m_pPin->StartUsingOutputPin())) return;
        SetEvent(hInside);
        WaitForSingleObject(hAgain, INFINITE);
        hrNested = m_pPin->StartUsingOutputPin();
        if (SUCCEEDED(hrNested)) m_pPin->StopUsingOutputPin();
        m_pPin->StopUsingOutputPin();
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hInside, 10000));
    ASSERT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked));
    EXPECT_FALSE(Signalled(m_hBlocked));  // pending: the user is inside
    SetEvent(hAgain);
    // A nested use that waited for the block, which waits for that very
    // use, would end only by the stop event.
    if (WaitForSingleObject(m_hBlocked, 5000) != WAIT_OBJECT_0) SetEvent(m_hStop);
    user.join();
    EXPECT_EQ(S_OK, hrNested.load());
    EXPECT_TRUE(Signalled(m_hBlocked));  // in force once the thread left
    CloseHandle(hInside);
    CloseHandle(hAgain);
}

TEST_F(FlowControlTest, SynchronousBlockByAUserDoesNotWaitForItsOwnUse)
{
    // A streaming thread that reconnects its own output: it blocks the pin
    // while it uses it.
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HRESULT> hrBlock{E_PENDING};
    std::atomic<bool> bOthersKeptOut{false};
    std::thread user([&] {
        if (FAILED(m_pPin->StartUsingOutputPin())) return;
        hrBlock = m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
        CUser other(m_pPin);
        Sleep(10);
        bOthersKeptOut = !other.m_bStarted;
        m_pFlow->Block(0, nullptr);
        other.Join();
        m_pPin->StopUsingOutputPin();
        SetEvent(hDone);
    });
    // Waiting for itself, it would return only when the block is withdrawn.
    if (WaitForSingleObject(hDone, 5000) != WAIT_OBJECT_0) m_pFlow->Block(0, nullptr);
    user.join();
    EXPECT_EQ(S_OK, hrBlock.load());
    EXPECT_TRUE(bOthersKeptOut);
    EXPECT_FALSE(m_pPin->StreamingThreadUsingOutputPin());
    CloseHandle(hDone);
}

TEST_F(FlowControlTest, ActivePinDisconnectsOnlyWhileBlocked)
{
    ASSERT_EQ(S_OK, m_pTransform->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pPin->Disconnect());
    ASSERT_EQ(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    EXPECT_EQ(S_FALSE, m_pPin->Disconnect());  // allowed, and there was nothing to break
    ASSERT_EQ(S_OK, m_pTransform->Stop());
}

}  // namespace
