#include "ZizUzoSettings.h"

namespace {

// The getters' one rule: a null out pointer is E_INVALIDARG (not E_POINTER),
// as the interface has always answered.
template <typename T>
HRESULT GiveOut(T* pVal, T value) noexcept
{
    if (!pVal) return E_INVALIDARG;
    *pVal = value;
    return S_OK;
}

}  // namespace

void ZizUzoSettings::SetDefaults() noexcept
{
    m_bEnabled.store(kDefaultEnabled, std::memory_order_relaxed);
    m_bEnableMultiplier.store(kDefaultEnableMultiplier, std::memory_order_relaxed);
    m_lMultiplier.store(kDefaultMultiplier, std::memory_order_relaxed);
}

HRESULT ZizUzoSettings::get_Enabled(VARIANT_BOOL* pVal) const noexcept
{
    return GiveOut(pVal, Enabled());
}

HRESULT ZizUzoSettings::put_Enabled(VARIANT_BOOL bValue) noexcept
{
    m_bEnabled.store(bValue, std::memory_order_relaxed);
    return S_OK;
}

HRESULT ZizUzoSettings::get_EnableMultiplier(VARIANT_BOOL* pVal) const noexcept
{
    return GiveOut(pVal, EnableMultiplier());
}

HRESULT ZizUzoSettings::put_EnableMultiplier(VARIANT_BOOL bValue) noexcept
{
    m_bEnableMultiplier.store(bValue, std::memory_order_relaxed);
    return S_OK;
}

HRESULT ZizUzoSettings::get_Multiplier(LONG* pVal) const noexcept
{
    return GiveOut(pVal, Multiplier());
}

HRESULT ZizUzoSettings::put_Multiplier(LONG lValue) noexcept
{
    // The clamped value is computed first and stored once.
    m_lMultiplier.store(ClampMultiplier(lValue), std::memory_order_relaxed);
    return S_OK;
}
