#include "ZizUzoSettings.h"

void ZizUzoSettings::SetDefaults() noexcept
{
    m_bEnabled.store(kDefaultEnabled, std::memory_order_relaxed);
    m_bEnableMultiplier.store(kDefaultEnableMultiplier, std::memory_order_relaxed);
    m_lMultiplier.store(kDefaultMultiplier, std::memory_order_relaxed);
}

HRESULT ZizUzoSettings::get_Enabled(VARIANT_BOOL* pVal) const noexcept
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Enabled();
    return S_OK;
}

HRESULT ZizUzoSettings::put_Enabled(VARIANT_BOOL bValue) noexcept
{
    m_bEnabled.store(bValue, std::memory_order_relaxed);
    return S_OK;
}

HRESULT ZizUzoSettings::get_EnableMultiplier(VARIANT_BOOL* pVal) const noexcept
{
    if (!pVal) return E_INVALIDARG;
    *pVal = EnableMultiplier();
    return S_OK;
}

HRESULT ZizUzoSettings::put_EnableMultiplier(VARIANT_BOOL bValue) noexcept
{
    m_bEnableMultiplier.store(bValue, std::memory_order_relaxed);
    return S_OK;
}

HRESULT ZizUzoSettings::get_Multiplier(LONG* pVal) const noexcept
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Multiplier();
    return S_OK;
}

HRESULT ZizUzoSettings::put_Multiplier(LONG lValue) noexcept
{
    // The clamped value is computed first and stored once.
    m_lMultiplier.store(ClampMultiplier(lValue), std::memory_order_relaxed);
    return S_OK;
}
