// CProbeFilter: the edge-enhance filter with hooks for the tests. It counts
// and logs the streaming calls of the base, can answer CheckInputType as the
// test says, can run a hook inside it (to hold a streaming thread at a known
// point), and can be built with an input pin that reports its deactivation,
// or with a BreakConnect that leaves the output connected (to reach states a
// real connection order never gives).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZizUzoFilter.h"

namespace pxv::test {

struct ProbeOptions {
    bool bKeepOutputOnBreak = false;  // breaking the input leaves the output as it is
};

class CProbeFilter : public CZizUzoFilter {
public:
    // Starts with one reference.
    static CProbeFilter* Create(ProbeOptions options = {});

    CBasePin* GetPin(int n) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;

    std::vector<std::string> Log();
    void AddLog(const std::string& entry);

    int m_cStartStreaming = 0;
    int m_cStopStreaming = 0;
    HRESULT m_hrStopStreaming = S_OK;
    bool m_bOverrideCheckInputType = false;
    HRESULT m_hrCheckInputType = S_OK;
    std::function<void(const CMediaType*)> m_onCheckInputType;
    std::function<void()> m_onInputInactive;      // runs inside the input pin's Inactive, first
    std::function<void()> m_onInputInactiveDone;  // and last

private:
    CProbeFilter(ProbeOptions options, HRESULT* phr);

    const ProbeOptions m_options;
    std::mutex m_lock;
    std::vector<std::string> m_log;
};

}  // namespace pxv::test
