// The filter's three settings for one pxvenhance run. Every run starts from
// the filter's defaults (multiplier 100, multiplier on, enhancement on), so
// that the output depends on the command line only; then a settings file
// (--settings, through IPXMCommon::ImportSettings) and then the options
// (through IPXVZizUzo) apply. Before the filter goes, the settings it loaded
// at creation are put back: it saves them to the per-user registry when it
// is released, and one run must not change what other programs find there.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <string>
#include <vector>

#include "ComBase.h"
#include "JobFailure.h"
#include "PXVEgHnc.h"

struct SettingsRequest {
    bool hasMultiplier = false;
    long long multiplier = 100;
    bool noMultiplier = false;
    bool disable = false;
    std::wstring iniPath;  // full path; empty: no settings file
    std::wstring iniName;  // as the user gave it, for messages
};

// What the filter holds after Apply, read back through its accessors.
struct EffectiveSettings {
    LONG multiplier = 100;
    VARIANT_BOOL enableMultiplier = VARIANT_TRUE;
    VARIANT_BOOL enabled = VARIANT_TRUE;

    // "multiplier 300", "multiplier off (100)" or "enhancement off".
    std::wstring Describe() const;
};

class CFilterSettings {
public:
    CFilterSettings() = default;
    ~CFilterSettings();  // restores
    CFilterSettings(const CFilterSettings&) = delete;
    CFilterSettings& operator=(const CFilterSettings&) = delete;

    // notes receives what the user should know (a clamped multiplier).
    bool Apply(IBaseFilter* pFilter, const SettingsRequest& request, EffectiveSettings& effective,
               std::vector<std::wstring>& notes, JobFailure& failure);
    // Puts back the settings the filter had before Apply; once.
    void Restore();

private:
    // Checks the section, then lets the filter import it; notes receives
    // what the user should know (a clamped multiplier).
    bool ImportFile(const SettingsRequest& request, std::vector<std::wstring>& notes, JobFailure& failure);

    CComRef<IPXVZizUzo> m_pZizUzo;
    CComRef<IPXMCommon> m_pCommon;
    BYTE m_saved[8] = {};
    bool m_bSaved = false;
};
