#include "ComBase.h"

#include <cwchar>

LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR pName) : m_pObjectName(pName)
{
    InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject()
{
    InterlockedDecrement(&m_cObjects);
}

LONG CBaseObject::ObjectsActive()
{
    return InterlockedCompareExchange(&m_cObjects, 0, 0);
}

// An object that is not aggregated is its own controlling IUnknown. The
// non-delegating interface has the layout of IUnknown (three methods in the
// same order, same calling convention), so it serves as one.
CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_pUnknown(pUnk ? pUnk : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)))
{
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk)
{
}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) {
        // A destructor that hands out and releases an interface of this
        // object must not delete it a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    if (!pUnk) return E_NOINTERFACE;
    pUnk->AddRef();
    return S_OK;
}

HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn)
{
    if (!ppszReturn) return E_POINTER;
    *ppszReturn = nullptr;
    if (!psz) return E_POINTER;
    const size_t cb = (wcslen(psz) + 1) * sizeof(WCHAR);
    auto* pszCopy = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (!pszCopy) return E_OUTOFMEMORY;
    memcpy(pszCopy, psz, cb);
    *ppszReturn = pszCopy;
    return S_OK;
}
