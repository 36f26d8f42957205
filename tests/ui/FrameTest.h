// The fixture of the tests that open real frames over the real filter: a
// filter with the settings {on, on, 300}, no help path, the shell's and the
// help viewer's calls recorded, a watchdog, and a check that every object
// the frame made (pages included) is gone at the end.
#pragma once

#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "PXVGuids.h"
#include "UiTestSupport.h"
#include "ZizUzoFilter.h"

namespace pxv::test {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cObjectsBefore = CBaseObject::ObjectsActive();
        m_pFilter = pxv::test::NewZizUzoFilter();
        ASSERT_NE(nullptr, m_pFilter);
        ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid()));
        Put({-1, -1, 300});
    }
    void TearDown() override
    {
        m_pZizUzo.Reset();
        if (m_pFilter) {
            m_pFilter->Release();
        }
        EXPECT_EQ(m_cObjectsBefore, CBaseObject::ObjectsActive()) << "the frame released the pages";
    }

    IUnknown* Filter() const { return static_cast<IBaseFilter*>(m_pFilter); }
    void Put(const Settings& s) { pxv::test::PutSettings(m_pZizUzo.Get(), s); }
    Settings Read() const { return pxv::test::ReadSettings(m_pZizUzo.Get()); }

    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(),
                                   pxv::test::kUiTestTimeoutMs};  // first made, last gone
    LONG m_cObjectsBefore = 0;
    CZizUzoFilter* m_pFilter = nullptr;
    CComRef<IPXVZizUzo> m_pZizUzo;
    pxv::test::HelpPathSetting m_help;  // none
    pxv::test::ShellRecorder m_shell;
};

}  // namespace pxv::test
