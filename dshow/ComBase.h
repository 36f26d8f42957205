// COM object foundation of the DirectShow base layer: the module's count of
// live objects, the non-delegating IUnknown with aggregation support, and a
// small owning pointer for interfaces.
#pragma once

#include <windows.h>
#include <objbase.h>

// Every object of this layer counts itself here while it lives, so that the
// module can tell whether it may be unloaded (DllCanUnloadNow).
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Number of objects alive in the module.
    static LONG ObjectsActive();

    // The name given at construction, for debugging; may be null.
    LPCTSTR ObjectName() const { return m_pObjectName; }

private:
    LPCTSTR const m_pObjectName;  // not owned
    static LONG m_cObjects;
};

// The IUnknown of an object's own identity. An aggregated object answers its
// outer object's IUnknown on every interface it hands out, and this one only
// to the outer object, which controls its lifetime.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk is the outer object when this one is aggregated, else null.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

    // The controlling IUnknown: the outer object, or our own identity.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef = 0;

private:
    LPUNKNOWN const m_pUnknown;
};

// Hands out pUnk through ppv with one reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// A task-memory copy of a wide string, freed by the caller with CoTaskMemFree.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);

// The three IUnknown methods of every interface an object implements: they go
// to the controlling IUnknown.
#define DECLARE_IUNKNOWN                                 \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) \
    {                                                    \
        return GetOwner()->QueryInterface(riid, ppv);    \
    }                                                    \
    STDMETHODIMP_(ULONG) AddRef()                        \
    {                                                    \
        return GetOwner()->AddRef();                     \
    }                                                    \
    STDMETHODIMP_(ULONG) Release()                       \
    {                                                    \
        return GetOwner()->Release();                    \
    }

// An owning interface pointer: releases what it holds.
template <class T>
class CComRef {
public:
    CComRef() = default;
    explicit CComRef(T* p, bool bAddRef = true) : m_p(p)
    {
        if (m_p && bAddRef) m_p->AddRef();
    }
    CComRef(const CComRef& other) : CComRef(other.m_p) {}
    CComRef(CComRef&& other) noexcept : m_p(other.Detach()) {}
    CComRef& operator=(CComRef other) noexcept
    {
        T* p = m_p;
        m_p = other.m_p;
        other.m_p = p;
        return *this;
    }
    ~CComRef() { Reset(); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Releases the current pointer and gives the slot for an out parameter.
    T** ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_p;
    }
    void** ReleaseAndGetVoid() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset()
    {
        if (T* p = Detach()) p->Release();
    }

private:
    T* m_p = nullptr;
};
