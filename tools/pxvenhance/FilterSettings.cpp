#include "FilterSettings.h"

#include <algorithm>
#include <climits>

#include "CommandLine.h"
#include "EdgeEnhance.h"
#include "Messages.h"
#include "PXVGuids.h"
#include "ZizUzoDisplayName.h"
#include "ZizUzoSettings.h"

namespace {

constexpr const wchar_t* kDefaultSection = kZizUzoDisplayName;
constexpr const wchar_t* kIniKeys[] = {L"Multiplier", L"EnableMultiplier", L"Enabled"};
constexpr DWORD kValueChars = 256;
constexpr std::size_t kMaxNumberChars = 20;  // the filter reads 79 characters of a value

// The filter's multiplier range as the notes print it: "50..1000".
std::wstring MultiplierRange()
{
    return std::to_wstring(pxv::kMinMultiplier) + L".." + std::to_wstring(pxv::kMaxMultiplier);
}

// The filter converts the file name to the system's code page into a buffer
// of 260 characters. path receives a name it reads correctly: full (when it
// fits) or the system's short name for it.
bool FitsTheFilter(const std::wstring& path)
{
    if (path.size() >= MAX_PATH) return false;
    BOOL lossy = FALSE;
    char narrow[MAX_PATH * 2];
    const int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, narrow, sizeof narrow,
                                       nullptr, &lossy);
    return cb > 0 && cb <= MAX_PATH && !lossy;
}

bool FilterReadablePath(const std::wstring& full, std::wstring& path)
{
    path = full;
    if (FitsTheFilter(path)) return true;
    const DWORD cch = GetShortPathNameW(full.c_str(), nullptr, 0);
    if (cch == 0) return false;
    std::wstring shortName(cch, L'\0');
    const DWORD used = GetShortPathNameW(full.c_str(), &shortName[0], cch);
    if (used == 0 || used >= cch) return false;
    shortName.resize(used);
    path = shortName;
    return FitsTheFilter(path);
}

// The INI section the filter reads: its display name.
std::wstring SectionName(IPXMCommon* pCommon)
{
    BSTR name = nullptr;
    std::wstring section = kDefaultSection;
    if (SUCCEEDED(pCommon->get_FilterName(&name)) && name && *name) section = name;
    SysFreeString(name);
    return section;
}

class CBstr {
public:
    explicit CBstr(const std::wstring& text)
        : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    BSTR Get() const { return m_bstr; }

private:
    BSTR m_bstr;
};

}  // namespace

std::wstring EffectiveSettings::Describe() const
{
    if (!enabled) return L"enhancement off";
    if (!enableMultiplier) return L"multiplier off (100)";
    return L"multiplier " + std::to_wstring(multiplier);
}

CFilterSettings::~CFilterSettings()
{
    Restore();
}

bool CFilterSettings::ImportFile(const SettingsRequest& request, std::vector<std::wstring>& notes,
                                 JobFailure& failure)
{
    // ImportSettings takes a missing file, section or key as zero (the
    // filter off, multiplier 50) and reads any text as a number (atol): a
    // file that is not what the user meant must not pass silently.
    const DWORD attributes = GetFileAttributesW(request.iniPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Fail(failure, kExitBadFile, request.iniName, SystemErrorText(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, kExitBadFile, request.iniName, L"is a folder, not a settings file");
    std::wstring path;
    if (!FilterReadablePath(request.iniPath, path))
        return Fail(
            failure, kExitBadFile, request.iniName,
            L"has a path of " + std::to_wstring(request.iniPath.size()) +
                L" characters; the filter reads settings files by paths of at most 259 characters in the "
                L"system's code page: move the file or name it by a shorter path");
    const std::wstring section = SectionName(m_pCommon.Get());
    long long values[3] = {};
    std::wstring multiplierText;  // as the file wrote it, for the note
    for (int i = 0; i < 3; ++i) {
        const std::wstring key = kIniKeys[i];
        wchar_t text[kValueChars] = L"";
        GetPrivateProfileStringW(section.c_str(), key.c_str(), L"\x01", text, kValueChars, path.c_str());
        const std::wstring value = text;
        if (value == L"\x01")
            return Fail(failure, kExitBadFile, request.iniName,
                        L"has no " + key + L" in a [" + section + L"] section");
        const bool number = value.size() <= kMaxNumberChars && ParseWholeNumber(value, values[i]);
        if (i == 0) multiplierText = value;
        if (i == 0 && !number)
            return Fail(failure, kExitBadFile, request.iniName,
                        key + L"=" + value + L" is not a whole number (the multiplier in percent, " +
                            MultiplierRange() + L")");
        if (i > 0 && (!number || values[i] < -1 || values[i] > 1))
            return Fail(failure, kExitBadFile, request.iniName,
                        key + L"=" + value + L" is not a flag: 0 is off, 1 or -1 on");
    }
    const CBstr fileName(path);
    HRESULT hr = m_pCommon->ImportSettings(fileName.Get());
    // Past the 32-bit range the filter's reading of the text is its C
    // library's: the clamp is made sure of here.
    const LONG clamped = pxv::ClampMultiplier(values[0]);
    if (SUCCEEDED(hr) && clamped != values[0]) hr = m_pZizUzo->put_Multiplier(clamped);
    if (FAILED(hr))
        return Fail(failure, kExitBadFile, request.iniName,
                    L"the filter refused the settings: " + HResultText(hr));
    if (clamped != values[0] && !request.hasMultiplier)
        notes.push_back(L"Multiplier=" + multiplierText + L" in " + request.iniName +
                        L" clamped to " + std::to_wstring(clamped) + L" by the filter (valid range " +
                        MultiplierRange() + L")");
    return true;
}

bool CFilterSettings::Apply(IBaseFilter* pFilter, const SettingsRequest& request,
                            EffectiveSettings& effective, std::vector<std::wstring>& notes,
                            JobFailure& failure)
{
    if (!pFilter) return Fail(failure, kExitFailure, L"", L"no filter");
    HRESULT hr = pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) hr = pFilter->QueryInterface(IID_IPXMCommon, m_pCommon.ReleaseAndGetVoid());
    if (FAILED(hr))
        return Fail(
            failure, kExitFailure, L"",
            L"the filter lacks its settings interfaces IPXVZizUzo and IPXMCommon: " + HResultText(hr));
    LONG cbImage = 0;
    if (SUCCEEDED(m_pCommon->WriteToMemory(reinterpret_cast<char*>(m_saved), &cbImage))) m_bSaved = true;

    // Every run starts from the filter's own defaults.
    hr = m_pZizUzo->put_Multiplier(ZizUzoSettings::kDefaultMultiplier);
    if (SUCCEEDED(hr)) hr = m_pZizUzo->put_EnableMultiplier(ZizUzoSettings::kDefaultEnableMultiplier);
    if (SUCCEEDED(hr)) hr = m_pZizUzo->put_Enabled(ZizUzoSettings::kDefaultEnabled);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"",
                    L"the filter refused its default settings: " + HResultText(hr));
    if (!request.iniPath.empty() && !ImportFile(request, notes, failure)) return false;

    if (request.hasMultiplier) {
        const LONG requested = request.multiplier < LONG_MIN   ? LONG_MIN
                               : request.multiplier > LONG_MAX ? LONG_MAX
                                                               : static_cast<LONG>(request.multiplier);
        hr = m_pZizUzo->put_Multiplier(requested);  // the filter clamps
        // Naming a multiplier means using it, whatever a settings file said.
        if (SUCCEEDED(hr) && !request.noMultiplier) hr = m_pZizUzo->put_EnableMultiplier(VARIANT_TRUE);
    }
    if (SUCCEEDED(hr) && request.noMultiplier) hr = m_pZizUzo->put_EnableMultiplier(VARIANT_FALSE);
    if (SUCCEEDED(hr) && request.disable) hr = m_pZizUzo->put_Enabled(VARIANT_FALSE);
    if (SUCCEEDED(hr)) hr = m_pZizUzo->get_Multiplier(&effective.multiplier);
    if (SUCCEEDED(hr)) hr = m_pZizUzo->get_EnableMultiplier(&effective.enableMultiplier);
    if (SUCCEEDED(hr)) hr = m_pZizUzo->get_Enabled(&effective.enabled);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the filter refused the settings: " + HResultText(hr));
    if (request.hasMultiplier && effective.multiplier != request.multiplier)
        notes.push_back(L"multiplier " + std::to_wstring(request.multiplier) + L" clamped to " +
                        std::to_wstring(effective.multiplier) + L" by the filter (valid range " +
                        MultiplierRange() + L")");
    return true;
}

void CFilterSettings::Restore()
{
    if (m_bSaved && m_pCommon) m_pCommon->LoadFromMemory(reinterpret_cast<char*>(m_saved));
    m_bSaved = false;
    m_pCommon.Reset();
    m_pZizUzo.Reset();
}
