#include "PersistStream.h"

#include <climits>
#include <cstdio>
#include <vfwmsgs.h>

HRESULT WriteInt(IStream* pStream, int n)
{
    if (!pStream) return E_POINTER;
    char text[32];
    const int cch = snprintf(text, sizeof(text), "%011d ", n);
    if (cch != CPersistStream::kHeaderBytes / static_cast<int>(sizeof(WCHAR))) return E_UNEXPECTED;
    WCHAR wide[CPersistStream::kHeaderBytes / sizeof(WCHAR)];
    for (int i = 0; i < cch; ++i) wide[i] = static_cast<WCHAR>(text[i]);
    return pStream->Write(wide, sizeof(wide), nullptr);
}

namespace {

bool EndsNumber(WCHAR ch)
{
    return ch == L'\0' || ch == L'\t' || ch == L'\n' || ch == L'\r' || ch == L' ';
}

// The one reader of the header's number: at most cchMax characters, the
// terminator included; hrShort when the stream ends first.
HRESULT ReadNumber(IStream* pStream, ULONG cchMax, HRESULT hrShort, unsigned int* pValue)
{
    bool bNegative = false;
    unsigned int value = 0;
    for (ULONG i = 0; i < cchMax; ++i) {
        WCHAR ch = 0;
        ULONG cbRead = 0;
        const HRESULT hrRead = pStream->Read(&ch, sizeof(ch), &cbRead);
        if (FAILED(hrRead)) return hrRead;
        if (cbRead != sizeof(ch)) return hrShort;
        if (EndsNumber(ch)) {
            *pValue = bNegative ? 0u - value : value;
            return S_OK;
        }
        if (i == 0 && ch == L'-') {
            bNegative = true;
        } else if (ch >= L'0' && ch <= L'9') {
            value = value * 10u + static_cast<unsigned int>(ch - L'0');
        } else {
            return VFW_E_INVALID_FILE_FORMAT;
        }
    }
    return VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace

int ReadInt(IStream* pStream, HRESULT& hr)
{
    if (!pStream) {
        hr = E_POINTER;
        return 0;
    }
    unsigned int value = 0;
    hr = ReadNumber(pStream, ULONG_MAX, VFW_E_FILE_TOO_SHORT, &value);
    return SUCCEEDED(hr) ? static_cast<int>(value) : 0;
}

HRESULT ReadVersionHeader(IStream* pStream, DWORD* pdwVersion)
{
    if (!pStream || !pdwVersion) return E_POINTER;
    unsigned int value = 0;
    const HRESULT hr =
        ReadNumber(pStream, CPersistStream::kHeaderBytes / sizeof(WCHAR), VFW_E_INVALID_FILE_FORMAT, &value);
    if (SUCCEEDED(hr)) *pdwVersion = value;
    return hr;
}

CPersistStream::CPersistStream(IUnknown* punk, HRESULT*) : m_pOwner(punk)
{
}

STDMETHODIMP CPersistStream::QueryInterface(REFIID riid, void** ppv)
{
    return m_pOwner->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CPersistStream::AddRef()
{
    return m_pOwner->AddRef();
}

STDMETHODIMP_(ULONG) CPersistStream::Release()
{
    return m_pOwner->Release();
}

STDMETHODIMP CPersistStream::IsDirty()
{
    return mPS_fDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CPersistStream::Load(IStream* pStm)
{
    if (!pStm) return E_POINTER;
    HRESULT hr;
    const int version = ReadInt(pStm, hr);
    if (FAILED(hr)) return hr;
    mPS_dwFileVersion = static_cast<DWORD>(version);
    return ReadFromStream(pStm);
}

STDMETHODIMP CPersistStream::Save(IStream* pStm, BOOL fClearDirty)
{
    if (!pStm) return E_POINTER;
    HRESULT hr = WriteInt(pStm, static_cast<int>(GetSoftwareVersion()));
    if (FAILED(hr)) return hr;
    hr = WriteToStream(pStm);
    if (FAILED(hr)) return hr;
    mPS_fDirty = !fClearDirty;
    return hr;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (!pcbSize) return E_POINTER;
    const int cbData = SizeMax();
    pcbSize->QuadPart =
        static_cast<ULONGLONG>(kHeaderBytes) + static_cast<ULONGLONG>(cbData > 0 ? cbData : 0);
    return S_OK;
}

HRESULT CPersistStream::WriteToStream(IStream*)
{
    return S_OK;
}

HRESULT CPersistStream::ReadFromStream(IStream*)
{
    return S_OK;
}
