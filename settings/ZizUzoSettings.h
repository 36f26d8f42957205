// ZizUzoSettings: the three user settings of the edge-enhance filter, the six
// accessors of IPXVZizUzo over them and the clamp rule of the multiplier.
//
// No lock guards the record. Automation clients, the settings page and the
// persistence loads write it on their own threads while the streaming thread
// reads it once per frame, so every field is written with a single aligned
// store of its final value and read with a single aligned load: a frame sees,
// for each field, the old value or the new one, never a mix of both.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>

#include "EdgeEnhance.h"
#include "EnhanceSettings.h"

class ZizUzoSettings {
public:
    static constexpr LONG kMinMultiplier = pxv::kMinMultiplier;
    static constexpr LONG kMaxMultiplier = pxv::kMaxMultiplier;
    static constexpr LONG kDefaultMultiplier = 100;
    static constexpr VARIANT_BOOL kDefaultEnableMultiplier = VARIANT_TRUE;
    static constexpr VARIANT_BOOL kDefaultEnabled = VARIANT_TRUE;

    // Every writer of the multiplier goes through this rule first, so that
    // the transform never sees a value outside 50..1000.
    static constexpr LONG ClampMultiplier(LONG lValue) noexcept { return pxv::ClampMultiplier(lValue); }

    ZizUzoSettings() noexcept { SetDefaults(); }
    ZizUzoSettings(const ZizUzoSettings&) = delete;
    ZizUzoSettings& operator=(const ZizUzoSettings&) = delete;

    // Enabled -1, EnableMultiplier -1, Multiplier 100.
    void SetDefaults() noexcept;

    // The accessors of IPXVZizUzo. They take no lock, write no registry and
    // leave the stream's dirty flag alone. The flags are stored exactly as
    // written: a caller that stores 1 reads back 1.
    HRESULT get_Enabled(VARIANT_BOOL* pVal) const noexcept;
    HRESULT put_Enabled(VARIANT_BOOL bValue) noexcept;
    HRESULT get_EnableMultiplier(VARIANT_BOOL* pVal) const noexcept;
    HRESULT put_EnableMultiplier(VARIANT_BOOL bValue) noexcept;
    HRESULT get_Multiplier(LONG* pVal) const noexcept;
    HRESULT put_Multiplier(LONG lValue) noexcept;  // clamps, S_OK also then

    // Plain readers for the transform: one aligned load each.
    LONG Multiplier() const noexcept { return m_lMultiplier.load(std::memory_order_relaxed); }
    VARIANT_BOOL EnableMultiplier() const noexcept
    {
        return m_bEnableMultiplier.load(std::memory_order_relaxed);
    }
    VARIANT_BOOL Enabled() const noexcept { return m_bEnabled.load(std::memory_order_relaxed); }
    // The three as one value: one load of each.
    pxv::EnhanceSettings Read() const noexcept { return {Multiplier(), EnableMultiplier(), Enabled()}; }

private:
    // std::atomic with relaxed order, not plain fields: on x86 and x64 a
    // relaxed load or store of a naturally aligned 16- or 32-bit atomic is one
    // ordinary mov, so it costs the transform nothing, yet unlike a plain
    // field the compiler may neither split, repeat nor invent the access, and
    // the concurrent use is defined behaviour. Relaxed order is enough: each
    // field stands alone and publishes no other data, and a frame may combine
    // old and new fields while a multi-field load runs.
    std::atomic<LONG> m_lMultiplier;
    std::atomic<VARIANT_BOOL> m_bEnableMultiplier;
    std::atomic<VARIANT_BOOL> m_bEnabled;

    static_assert(std::atomic<LONG>::is_always_lock_free, "the multiplier needs single stores");
    static_assert(std::atomic<VARIANT_BOOL>::is_always_lock_free, "the flags need single stores");
    static_assert(sizeof(std::atomic<LONG>) == 4 && alignof(std::atomic<LONG>) == 4,
                  "the multiplier is one aligned 32-bit field");
    static_assert(sizeof(std::atomic<VARIANT_BOOL>) == 2 && alignof(std::atomic<VARIANT_BOOL>) == 2,
                  "each flag is one aligned 16-bit field");
};
