// The class table and the class objects of the module's COM server.
//
// A CFactoryTemplate names one class the module can create: its display name,
// its CLSID, the function that builds an object, an optional routine called
// at load and unload, and the filter's registration record (filters only).
// The module defines its table as g_Templates / g_cTemplates.
//
// CClassFactory is the IClassFactory handed out for one table entry. Class
// objects count as live objects of the module for as long as they exist, and
// LockServer keeps the module loaded without any object alive.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "streams.h"

// Builds one object for pUnkOuter (null when not aggregated) and returns its
// non-delegating IUnknown without a reference, or null with E_OUTOFMEMORY in
// *phr. The constructor may report a failure in *phr with an object returned.
using LPFNNewCOMObject = CUnknown*(WINAPI*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
using LPFNInitRoutine = void(WINAPI*)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
};

// The module's class table, defined by the module.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // IUnknown: the class object answers IUnknown and IClassFactory.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory. An aggregated object is made for IID_IUnknown only.
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // Whether any LockServer(TRUE) is outstanding.
    static BOOL IsLocked();

private:
    const CFactoryTemplate* const m_pTemplate;
    volatile LONG m_cRef = 0;
    static LONG m_cLocked;
};

// DllGetClassObject over a class table: the class object of the first entry
// whose CLSID is rClsID, for IID_IUnknown or IID_IClassFactory.
HRESULT GetClassObjectFromTable(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rClsID,
                                REFIID riid, void** ppv);

// DllCanUnloadNow: S_OK when no object of the module lives and no lock is
// held, else S_FALSE.
HRESULT CanUnloadModule();
