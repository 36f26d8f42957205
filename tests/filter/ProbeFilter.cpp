/*
 * Sits between the tests and the real filter: streaming calls are counted and logged, and hooks
 * stored in the filter run during type checks and when the input pin goes inactive. The pins are
 * made on the first GetPin call, and the input pin keeps pointers to the filter's hook fields, so
 * a hook set after that still takes effect. The log has its own lock, so entries can come from
 * several threads.
 */
#include "ProbeFilter.h"

#include <memory>

namespace pxv::test {
namespace {

// An input pin that tells the probe when the filter deactivates it: Stop
// does so holding the filter lock, before it waits for the receive lock.
class CReportingInputPin : public CXFormInputPin {
public:
    CReportingInputPin(CXFormFilter* pFilter, HRESULT* phr, std::function<void()>* pBefore,
                       std::function<void()>* pAfter)
        : CXFormInputPin(nullptr, pFilter, phr, CZizUzoFilter::kInputPinName),
          m_pBefore(pBefore),
          m_pAfter(pAfter)
    {
    }

    HRESULT Inactive() override
    {
        // Calling an empty std::function throws, so each hook is tested before use.
        if (*m_pBefore) {
            (*m_pBefore)();
        }
        const HRESULT hr = CXFormInputPin::Inactive();
        if (*m_pAfter) {
            (*m_pAfter)();
        }
        return hr;
    }

private:
    std::function<void()>* m_pBefore;
    std::function<void()>* m_pAfter;
};

}  // namespace

CProbeFilter* CProbeFilter::Create(ProbeOptions options)
{
    HRESULT hr = S_OK;
    auto* pFilter = new CProbeFilter(options, &hr);
    pFilter->NonDelegatingAddRef();
    return pFilter;
}

CProbeFilter::CProbeFilter(ProbeOptions options, HRESULT* phr)
    : CZizUzoFilter(nullptr, phr), m_options(options)
{
}

CBasePin* CProbeFilter::GetPin(int n)
{
    if (!PinsCreated()) {
        HRESULT hr = S_OK;
        std::unique_ptr<CXFormInputPin> pInput(
            new CReportingInputPin(this, &hr, &m_onInputInactive, &m_onInputInactiveDone));
        std::unique_ptr<CXFormOutputPin> pOutput(new CXFormOutputPin(nullptr, this, &hr, kOutputPinName));
        AdoptPins(std::move(pInput), std::move(pOutput));
    }
    return CXFormFilter::GetPin(n);
}

HRESULT CProbeFilter::StartStreaming()
{
    ++m_cStartStreaming;
    AddLog("StartStreaming");
    return CZizUzoFilter::StartStreaming();
}

HRESULT CProbeFilter::StopStreaming()
{
    ++m_cStopStreaming;
    AddLog("StopStreaming");
    // The base's StopStreaming is not called: the test picks the result, so it can also make a
    // stop fail.
    return m_hrStopStreaming;
}

HRESULT CProbeFilter::CheckInputType(const CMediaType* mtIn)
{
    if (m_onCheckInputType) {
        // Runs before the answer is chosen and on the caller's thread, so a hook that blocks holds
        // that thread inside the type check.
        m_onCheckInputType(mtIn);
    }
    return m_bOverrideCheckInputType ? m_hrCheckInputType : CZizUzoFilter::CheckInputType(mtIn);
}

HRESULT CProbeFilter::BreakConnect(PIN_DIRECTION direction)
{
    // Only a break of the input is swallowed; a break of the output still reaches the base.
    if (direction == PINDIR_INPUT && m_options.bKeepOutputOnBreak) {
        return S_OK;
    }
    return CZizUzoFilter::BreakConnect(direction);
}

std::vector<std::string> CProbeFilter::Log()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

void CProbeFilter::AddLog(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.push_back(entry);
}

}  // namespace pxv::test
