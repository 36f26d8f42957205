#include "ClassFactory.h"

#include <new>

#include "CallGuarded.h"

LONG CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(TEXT("Class factory")), m_pTemplate(pTemplate)
{
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

namespace {

// Runs the entry's create function; a constructor that throws counts as a
// failure of the creation, never as an exception out of CreateInstance.
CUnknown* CallCreateFunction(const CFactoryTemplate& entry, LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    CUnknown* pObject = nullptr;
    const HRESULT hrGuard = CallGuarded(
        [&] {
            pObject = entry.m_lpfnNew(pUnkOuter, phr);
            return S_OK;
        },
        E_OUTOFMEMORY, E_FAIL);
    if (FAILED(hrGuard)) {
        *phr = hrGuard;
        return nullptr;
    }
    return pObject;
}

}  // namespace

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The outer object gets the inner object's own IUnknown, which is the only
    // interface of an aggregated object that does not delegate to it.
    if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* pObject = CallCreateFunction(*m_pTemplate, pUnkOuter, &hr);
    if (!pObject) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pObject;
        return hr;
    }
    // The reference held across the request makes the final release of a
    // failed request destroy the object.
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    pObject->NonDelegatingRelease();
    return hr;
}

// An unlock without a lock leaves the count at zero, so that it cannot cancel
// a later caller's lock.
STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        InterlockedIncrement(&m_cLocked);
        return S_OK;
    }
    LONG cLocked = InterlockedCompareExchange(&m_cLocked, 0, 0);
    while (cLocked > 0) {
        const LONG cSeen = InterlockedCompareExchange(&m_cLocked, cLocked - 1, cLocked);
        if (cSeen == cLocked) break;
        cLocked = cSeen;
    }
    return S_OK;
}

BOOL CClassFactory::IsLocked()
{
    return InterlockedCompareExchange(&m_cLocked, 0, 0) > 0;
}

HRESULT GetClassObjectFromTable(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rClsID,
                                REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < cTemplates; ++i) {
        if (!pTemplates[i].IsClassID(rClsID)) continue;
        auto* pFactory = new (std::nothrow) CClassFactory(&pTemplates[i]);
        if (!pFactory) return E_OUTOFMEMORY;
        pFactory->AddRef();
        *ppv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadModule()
{
    return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0) ? S_FALSE : S_OK;
}
