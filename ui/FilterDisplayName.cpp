#include "FilterDisplayName.h"

#include <oleauto.h>

#include <cwchar>

#include "ComBase.h"
#include "PXVEgHnc.h"
#include "PXVGuids.h"

namespace {

// The longest start of the text that fits the buffer in the system code
// page; a character is never split.
void ToAnsiText(LPCWSTR pszText, char (&szOut)[help::kTextBytes])
{
    int cchWide = static_cast<int>(std::wcslen(pszText));
    for (; cchWide > 0; --cchWide) {
        const int cb =
            WideCharToMultiByte(CP_ACP, 0, pszText, cchWide, szOut, sizeof(szOut) - 1, nullptr, nullptr);
        if (cb > 0) {
            szOut[cb] = '\0';
            return;
        }
    }
    szOut[0] = '\0';
}

}  // namespace

HRESULT GetFilterDisplayName(IUnknown* pObject, char (&szName)[help::kTextBytes])
{
    if (!pObject) {
        return E_POINTER;
    }
    CComRef<IPXMFilterName> pName;
    HRESULT hr = pObject->QueryInterface(IID_IPXMFilterName, pName.ReleaseAndGetVoid());
    if (FAILED(hr)) {
        return hr;
    }
    BSTR bstrName = nullptr;
    hr = pName->GetFilterName(&bstrName);
    if (FAILED(hr)) {
        return hr;
    }
    ToAnsiText(bstrName ? bstrName : L"", szName);
    SysFreeString(bstrName);
    return S_OK;
}
