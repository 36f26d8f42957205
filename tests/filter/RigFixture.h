// A probe filter among fake peers for one test: no object of the base layer
// is alive before it or after it, and every reference the filter took of a
// fake came back.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FilterTestSupport.h"
#include "ProbeFilter.h"

namespace pxv::test {

class RigFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, CBaseObject::ObjectsActive()); }

    void TearDown() override
    {
        if (m_pRig) {
            m_pRig->TearDown();
            EXPECT_EQ(1, m_pRig->m_graph.References());
            EXPECT_EQ(1, m_pRig->m_upstream.References());
            EXPECT_EQ(1, m_pRig->m_downstream.References());
            EXPECT_EQ(1, m_pRig->m_allocator.References());
            m_pRig.reset();
        }
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }

    CZizUzoRig& Rig(ProbeOptions options = {})
    {
        if (!m_pRig) {
            m_pProbe = CProbeFilter::Create(options);
            m_pRig = std::make_unique<CZizUzoRig>(m_pProbe);
        }
        return *m_pRig;
    }

    CProbeFilter* m_pProbe = nullptr;
    std::unique_ptr<CZizUzoRig> m_pRig;
};

}  // namespace pxv::test
