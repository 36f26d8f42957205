#include "TypeInfoDispatch.h"

#include "ModuleInstance.h"

#include <oleauto.h>

namespace {

class CExclusiveLock {
public:
    explicit CExclusiveLock(SRWLOCK& lock) noexcept : m_rLock(lock) { AcquireSRWLockExclusive(&m_rLock); }
    ~CExclusiveLock() { ReleaseSRWLockExclusive(&m_rLock); }
    CExclusiveLock(const CExclusiveLock&) = delete;
    CExclusiveLock& operator=(const CExclusiveLock&) = delete;

private:
    SRWLOCK& m_rLock;
};

// A failing Win32 call as an HRESULT. Or-ed rather than HRESULT_FROM_WIN32 so
// that a call that fails without an error code still reports a failure.
HRESULT Win32Failure(DWORD dwError) noexcept
{
    return HRESULT(0x80070000u | (dwError & 0xFFFFu));
}

}  // namespace

CTypeInfoDispatch::CTypeInfoDispatch(IUnknown* pOwner, REFIID riid) noexcept : m_pOwner(pOwner), m_iid(riid)
{
}

CTypeInfoDispatch::~CTypeInfoDispatch()
{
    if (ITypeInfo* pInfo = m_pTypeInfo.exchange(nullptr)) pInfo->Release();
}

HRESULT CTypeInfoDispatch::GetTypeInfoCount(UINT* pctinfo) noexcept
{
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT CTypeInfoDispatch::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) noexcept
{
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return TYPE_E_ELEMENTNOTFOUND;
    ITypeInfo* pInfo = nullptr;
    const HRESULT hr = TypeInfo(&pInfo);
    if (FAILED(hr)) return hr;
    pInfo->AddRef();
    *ppTInfo = pInfo;
    return S_OK;
}

HRESULT CTypeInfoDispatch::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                         DISPID* rgDispId) noexcept
{
    // oleaut32 would read through them.
    if (cNames != 0 && (!rgszNames || !rgDispId)) return E_INVALIDARG;
    ITypeInfo* pInfo = nullptr;
    const HRESULT hr = TypeInfo(&pInfo);
    if (FAILED(hr)) return hr;
    return pInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT CTypeInfoDispatch::Invoke(IDispatch* pInstance, DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                  DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                  UINT* puArgErr) noexcept
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!pDispParams) return E_INVALIDARG;
    // oleaut32 trusts the counts and reads through the arrays: a block
    // whose counts promise arrays it does not hold would fault in there.
    if ((pDispParams->cArgs && !pDispParams->rgvarg) ||
        (pDispParams->cNamedArgs && !pDispParams->rgdispidNamedArgs))
        return E_INVALIDARG;
    if (pDispParams->cNamedArgs > pDispParams->cArgs) return DISP_E_BADPARAMCOUNT;
    ITypeInfo* pInfo = nullptr;
    const HRESULT hr = TypeInfo(&pInfo);
    if (FAILED(hr)) return hr;
    return pInfo->Invoke(pInstance, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// The cache holds its reference until destruction, so callers inside this
// object may use the pointer without one of their own.
HRESULT CTypeInfoDispatch::TypeInfo(ITypeInfo** ppInfo) noexcept
{
    *ppInfo = m_pTypeInfo.load(std::memory_order_acquire);
    return *ppInfo ? S_OK : LoadTypeInfo(ppInfo);
}

HRESULT CTypeInfoDispatch::LoadTypeInfo(ITypeInfo** ppInfo) noexcept
{
    CExclusiveLock lock(m_Lock);
    // Another first use may have filled the cache while this one waited.
    if ((*ppInfo = m_pTypeInfo.load(std::memory_order_relaxed))) return S_OK;

    // The wide path: an ANSI one loses characters outside the code page.
    WCHAR szModule[MAX_PATH];
    const DWORD cch = GetModuleFileNameW(GetModuleInstance(), szModule, MAX_PATH);
    if (cch == 0) return Win32Failure(GetLastError());
    if (cch >= MAX_PATH)  // truncated: the name would be some other file
        return Win32Failure(ERROR_INSUFFICIENT_BUFFER);

    ITypeLib* pLib = nullptr;
    HRESULT hr = LoadTypeLib(szModule, &pLib);
    if (FAILED(hr)) return hr;
    ITypeInfo* pInfo = nullptr;
    hr = pLib->GetTypeInfoOfGuid(m_iid, &pInfo);
    pLib->Release();
    if (FAILED(hr)) return hr;
    m_pTypeInfo.store(pInfo, std::memory_order_release);
    *ppInfo = pInfo;
    return S_OK;
}
