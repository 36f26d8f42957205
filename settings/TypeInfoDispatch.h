// IDispatch for the filter's automation interfaces, from the type library
// PXVEgHncLib embedded in the module's own file (resource TYPELIB 1).
//
// CTypeInfoDispatch is the dispatch support of one interface: it loads that
// interface's type information on first use, keeps it until it is destroyed,
// and answers the four IDispatch members from it. Each instance has its own
// cache: nothing is shared between interfaces or between objects.
//
// CDispatchInterface<I> is one automation interface I of an object, built on
// a CTypeInfoDispatch: IUnknown goes to the object's owner, IDispatch to the
// type information of I, and the members of I itself are left to the object.
// An object with several automation interfaces needs one CDispatchInterface
// per interface: IDispatch members declared by the object itself would serve
// every one of its interfaces with the same type information. The IDispatch
// members here are final so that such a mistake does not compile.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>

class CTypeInfoDispatch {
public:
    // pOwner: the controlling IUnknown of the object (not held; the object
    // owns this instance). riid: the interface whose type information the
    // instance loads.
    CTypeInfoDispatch(IUnknown* pOwner, REFIID riid) noexcept;
    ~CTypeInfoDispatch();  // releases the cached type information
    CTypeInfoDispatch(const CTypeInfoDispatch&) = delete;
    CTypeInfoDispatch& operator=(const CTypeInfoDispatch&) = delete;

    // IUnknown of the interface: the owner's.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept { return m_pOwner->QueryInterface(riid, ppv); }
    ULONG AddRef() noexcept { return m_pOwner->AddRef(); }
    ULONG Release() noexcept { return m_pOwner->Release(); }

    // 1; E_POINTER for a null pointer.
    HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept;
    // The type information with one reference added. E_POINTER for a null
    // out pointer; TYPE_E_ELEMENTNOTFOUND (out pointer nulled) for an index
    // other than 0; 0x80070000 | the Win32 error when the module's path
    // cannot be had; the failure of LoadTypeLib or GetTypeInfoOfGuid. A
    // failed load leaves the cache empty, and the next call tries again.
    // The locale is ignored.
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) noexcept;
    // ITypeInfo::GetIDsOfNames on the type information; riid and the locale
    // are not examined. E_INVALIDARG for null arrays with a count.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) noexcept;
    // ITypeInfo::Invoke with pInstance, the very interface pointer the caller
    // called Invoke on, so that the member is reached through that
    // interface's method table. DISP_E_UNKNOWNINTERFACE for a riid other than
    // IID_NULL; E_INVALIDARG for null parameters or a null array with a
    // count; DISP_E_BADPARAMCOUNT for more named arguments than arguments.
    // The locale is ignored.
    HRESULT Invoke(IDispatch* pInstance, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) noexcept;

private:
    // The cached type information, loaded first if need be; not AddRef'd.
    HRESULT TypeInfo(ITypeInfo** ppInfo) noexcept;
    HRESULT LoadTypeInfo(ITypeInfo** ppInfo) noexcept;

    IUnknown* const m_pOwner;
    const IID m_iid;
    // Written once, under m_Lock, and read without it: two first uses at the
    // same time load the library once and store one reference.
    std::atomic<ITypeInfo*> m_pTypeInfo{nullptr};
    SRWLOCK m_Lock = SRWLOCK_INIT;
};

template <class TInterface>
class CDispatchInterface : public TInterface {
public:
    CDispatchInterface(IUnknown* pOwner, REFIID riid) noexcept : m_Dispatch(pOwner, riid) {}
    CDispatchInterface(const CDispatchInterface&) = delete;
    CDispatchInterface& operator=(const CDispatchInterface&) = delete;

    // IUnknown: the owner's. An object that declares its own IUnknown
    // members (DECLARE_IUNKNOWN) overrides these for all its interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return m_Dispatch.QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_Dispatch.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_Dispatch.Release(); }

    // IDispatch, from the type information of TInterface.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) final { return m_Dispatch.GetTypeInfoCount(pctinfo); }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) final
    {
        return m_Dispatch.GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) final
    {
        return m_Dispatch.GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) final
    {
        return m_Dispatch.Invoke(static_cast<TInterface*>(this), dispIdMember, riid, lcid, wFlags,
                                 pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

protected:
    ~CDispatchInterface() = default;

private:
    CTypeInfoDispatch m_Dispatch;
};
