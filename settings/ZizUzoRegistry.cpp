#include "ZizUzoRegistry.h"

namespace ZizUzoRegistry {
namespace {

// Closes the key on every path.
class CRegKey {
public:
    CRegKey() = default;
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    ~CRegKey()
    {
        if (m_hKey) RegCloseKey(m_hKey);
    }
    HKEY* Receive() noexcept { return &m_hKey; }
    operator HKEY() const noexcept { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Reads a value's data over the current field value, without looking at the
// registry type: data shorter than the field replace its low-order bytes, data
// longer than the field make the query fail and the field take its default.
template <class T>
T QueryField(HKEY hKey, const char* pszName, T current, T fallback) noexcept
{
    T value = current;
    DWORD cbData = sizeof(T);
    const LSTATUS status =
        RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cbData);
    return status == ERROR_SUCCESS ? value : fallback;
}

template <class T>
LSTATUS SetField(HKEY hKey, const char* pszName, T value) noexcept
{
    return RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(T));
}

}  // namespace

void Load(ZizUzoSettings& settings) noexcept
{
    CRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
        settings.SetDefaults();
        return;
    }
    const LONG lMultiplier =
        QueryField<LONG>(key, kMultiplierValue, settings.Multiplier(), ZizUzoSettings::kDefaultMultiplier);
    const VARIANT_BOOL bEnabled =
        QueryField<VARIANT_BOOL>(key, kEnabledValue, settings.Enabled(), ZizUzoSettings::kDefaultEnabled);
    const VARIANT_BOOL bEnableMultiplier = QueryField<VARIANT_BOOL>(
        key, kEnableMultiplierValue, settings.EnableMultiplier(), ZizUzoSettings::kDefaultEnableMultiplier);
    settings.put_Multiplier(lMultiplier);  // clamps
    settings.put_Enabled(bEnabled);
    settings.put_EnableMultiplier(bEnableMultiplier);
}

HRESULT Save(const ZizUzoSettings& settings) noexcept
{
    CRegKey key;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
    if (status == ERROR_SUCCESS) status = SetField<LONG>(key, kMultiplierValue, settings.Multiplier());
    if (status == ERROR_SUCCESS) status = SetField<VARIANT_BOOL>(key, kEnabledValue, settings.Enabled());
    if (status == ERROR_SUCCESS)
        status = SetField<VARIANT_BOOL>(key, kEnableMultiplierValue, settings.EnableMultiplier());
    return HRESULT_FROM_WIN32(status);
}

}  // namespace ZizUzoRegistry
