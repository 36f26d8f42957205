#include "FilterSettings.h"

#include <climits>

#include "Messages.h"
#include "PXVGuids.h"

namespace {

constexpr const wchar_t* kDefaultSection = L"VOXA Video Edge Enhance Filter";
constexpr const wchar_t* kIniKeys[] = {L"Multiplier", L"EnableMultiplier", L"Enabled"};
constexpr LONG kDefaultMultiplier = 100;

// The INI section the filter reads: its display name.
std::wstring SectionName(IPXMCommon* pCommon)
{
    BSTR name = nullptr;
    std::wstring section = kDefaultSection;
    if (SUCCEEDED(pCommon->get_FilterName(&name)) && name && *name)
        section = name;
    SysFreeString(name);
    return section;
}

class CBstr {
public:
    explicit CBstr(const std::wstring& text) : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    BSTR Get() const { return m_bstr; }

private:
    BSTR m_bstr;
};

} // namespace

std::wstring EffectiveSettings::Describe() const
{
    if (!enabled)
        return L"enhancement off";
    if (!enableMultiplier)
        return L"multiplier off (100)";
    return L"multiplier " + std::to_wstring(multiplier);
}

CFilterSettings::~CFilterSettings()
{
    Restore();
}

bool CFilterSettings::ImportFile(const SettingsRequest& request, JobFailure& failure)
{
    // ImportSettings takes a missing file, section or key as zero (the
    // filter off, multiplier 50) and succeeds; a file that is not what the
    // user meant must not pass silently.
    const DWORD attributes = GetFileAttributesW(request.iniPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Fail(failure, kExitBadFile, request.iniName, SystemErrorText(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, kExitBadFile, request.iniName, L"is a folder, not a settings file");
    const std::wstring section = SectionName(m_pCommon.Get());
    for (const wchar_t* key : kIniKeys) {
        wchar_t value[80] = L"";
        GetPrivateProfileStringW(section.c_str(), key, L"\x01", value, 80, request.iniPath.c_str());
        if (value[0] == L'\x01' && value[1] == L'\0')
            return Fail(failure, kExitBadFile, request.iniName,
                        L"has no " + std::wstring(key) + L" in a [" + section + L"] section");
    }
    const CBstr fileName(request.iniPath);
    const HRESULT hr = m_pCommon->ImportSettings(fileName.Get());
    if (FAILED(hr))
        return Fail(failure, kExitBadFile, request.iniName,
                    L"the filter refused the settings (" + HResultText(hr) + L"); every key needs a number");
    return true;
}

bool CFilterSettings::Apply(IBaseFilter* pFilter, const SettingsRequest& request, EffectiveSettings& effective,
                            std::vector<std::wstring>& notes, JobFailure& failure)
{
    if (!pFilter)
        return Fail(failure, kExitFailure, L"", L"no filter");
    HRESULT hr = pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid());
    if (SUCCEEDED(hr))
        hr = pFilter->QueryInterface(IID_IPXMCommon, m_pCommon.ReleaseAndGetVoid());
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"",
                    L"the filter lacks its settings interfaces IPXVZizUzo and IPXMCommon: " + HResultText(hr));
    LONG cbImage = 0;
    if (SUCCEEDED(m_pCommon->WriteToMemory(reinterpret_cast<char*>(m_saved), &cbImage)))
        m_bSaved = true;

    hr = m_pZizUzo->put_Multiplier(kDefaultMultiplier);
    if (SUCCEEDED(hr))
        hr = m_pZizUzo->put_EnableMultiplier(VARIANT_TRUE);
    if (SUCCEEDED(hr))
        hr = m_pZizUzo->put_Enabled(VARIANT_TRUE);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the filter refused its default settings: " + HResultText(hr));
    if (!request.iniPath.empty() && !ImportFile(request, failure))
        return false;

    if (request.hasMultiplier) {
        const LONG requested = request.multiplier < LONG_MIN   ? LONG_MIN
                               : request.multiplier > LONG_MAX ? LONG_MAX
                                                               : static_cast<LONG>(request.multiplier);
        hr = m_pZizUzo->put_Multiplier(requested);  // the filter clamps
        // Naming a multiplier means using it, whatever a settings file said.
        if (SUCCEEDED(hr) && !request.noMultiplier)
            hr = m_pZizUzo->put_EnableMultiplier(VARIANT_TRUE);
    }
    if (SUCCEEDED(hr) && request.noMultiplier)
        hr = m_pZizUzo->put_EnableMultiplier(VARIANT_FALSE);
    if (SUCCEEDED(hr) && request.disable)
        hr = m_pZizUzo->put_Enabled(VARIANT_FALSE);
    if (SUCCEEDED(hr))
        hr = m_pZizUzo->get_Multiplier(&effective.multiplier);
    if (SUCCEEDED(hr))
        hr = m_pZizUzo->get_EnableMultiplier(&effective.enableMultiplier);
    if (SUCCEEDED(hr))
        hr = m_pZizUzo->get_Enabled(&effective.enabled);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the filter refused the settings: " + HResultText(hr));
    if (request.hasMultiplier && effective.multiplier != request.multiplier)
        notes.push_back(L"multiplier " + std::to_wstring(request.multiplier) + L" clamped to " +
                        std::to_wstring(effective.multiplier) + L" by the filter (valid range 50..1000)");
    return true;
}

void CFilterSettings::Restore()
{
    if (m_bSaved && m_pCommon)
        m_pCommon->LoadFromMemory(reinterpret_cast<char*>(m_saved));
    m_bSaved = false;
    m_pCommon.Reset();
    m_pZizUzo.Reset();
}
