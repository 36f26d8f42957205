// IDispatch calls as a script engine makes them: arguments as VARIANTs in
// reverse order, a property put with the one named argument
// DISPID_PROPERTYPUT, the result in a VARIANT.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>
#include <vector>

// Owns the VARIANT it holds.
class Variant {
public:
    // VT_EMPTY is a valid state for VariantClear, so the destructor may run on a Variant that was
    // never filled.
    Variant() { VariantInit(&m_v); }
    // VariantCopy clears its target first, so the target must be initialized before. A string is
    // duplicated; a by-reference value copies only the pointer.
    Variant(const Variant& other) : Variant() { VariantCopy(&m_v, const_cast<VARIANT*>(&other.m_v)); }
    // Takes the contents over bit by bit and empties the source, so that one destructor alone
    // frees a string.
    Variant(Variant&& other) noexcept : m_v(other.m_v) { VariantInit(&other.m_v); }
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&m_v); }

    static Variant I4(LONG l)
    {
        Variant v;
        V_VT(&v.m_v) = VT_I4;
        V_I4(&v.m_v) = l;
        return v;
    }
    static Variant R8(double d)
    {
        Variant v;
        V_VT(&v.m_v) = VT_R8;
        V_R8(&v.m_v) = d;
        return v;
    }
    static Variant Bool(bool b)
    {
        Variant v;
        V_VT(&v.m_v) = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored directly.
        V_BOOL(&v.m_v) = b ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    static Variant Bstr(const wchar_t* psz)
    {
        Variant v;
        V_VT(&v.m_v) = VT_BSTR;
        // The copy made here belongs to the Variant and is freed by VariantClear.
        V_BSTR(&v.m_v) = SysAllocString(psz);
        return v;
    }
    // A by-reference argument: the callee writes through it.
    static Variant ByRefBstr(BSTR* pb)
    {
        // VariantClear frees nothing behind a VT_BYREF pointer: the caller's variable must outlive
        // the call, and a string written to it is the caller's to free.
        Variant v;
        V_VT(&v.m_v) = VT_BYREF | VT_BSTR;
        V_BSTRREF(&v.m_v) = pb;
        return v;
    }
    static Variant ByRefI4(LONG* pl)
    {
        Variant v;
        V_VT(&v.m_v) = VT_BYREF | VT_I4;
        V_I4REF(&v.m_v) = pl;
        return v;
    }
    static Variant ByRefI1(char* pc)
    {
        Variant v;
        V_VT(&v.m_v) = VT_BYREF | VT_I1;
        V_I1REF(&v.m_v) = pc;
        return v;
    }

    VARIANT* Get() { return &m_v; }
    const VARIANT& Raw() const { return m_v; }
    VARTYPE Type() const { return V_VT(&m_v); }
    // Nothing is converted: a VT_I2 holding 5 gives 0x7EEEEEEE, not 5, so a result of the wrong
    // type shows up in a comparison.
    LONG AsI4() const { return V_VT(&m_v) == VT_I4 ? V_I4(&m_v) : 0x7EEEEEEE; }
    // The fallback is neither VARIANT_TRUE nor VARIANT_FALSE, so a wrong type matches neither.
    VARIANT_BOOL AsBool() const { return V_VT(&m_v) == VT_BOOL ? V_BOOL(&m_v) : VARIANT_BOOL(0x5555); }

private:
    VARIANT m_v;
};

// What one Invoke left behind: its return code, result and error details. It owns the strings in
// excep and can be moved but not copied.
struct DispatchResult {
    HRESULT hr = E_UNEXPECTED;
    Variant result;
    EXCEPINFO excep = {};
    // An index no argument has, so a changed value means that Invoke reported one.
    UINT uArgErr = UINT(-1);

    DispatchResult() = default;
    DispatchResult(DispatchResult&& other) noexcept
        : hr(other.hr), result(std::move(other.result)), excep(other.excep), uArgErr(other.uArgErr)
    {
        // Without this both objects would free the same three strings.
        other.excep = {};
    }
    DispatchResult& operator=(const DispatchResult&) = delete;
    ~DispatchResult()
    {
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    // The member's own failure, as the type information reports it.
    HRESULT MemberFailure() const
    {
        // EXCEPINFO carries its error in either scode or wCode, so wCode is used when scode is 0.
        // Any other hr is returned as it is.
        return hr == DISP_E_EXCEPTION ? (excep.scode ? excep.scode : HRESULT(excep.wCode)) : hr;
    }
};

// Calls dispId with args in their natural order (first parameter first).
inline DispatchResult Call(IDispatch* pDispatch, DISPID dispId, WORD wFlags, const std::vector<Variant>& args,
                           REFIID riid = IID_NULL)
{
    // Arguments (a, b, c) are passed as c, b, a. The array must stay alive until Invoke returns,
    // since params only points into it.
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(it->Raw());  // shallow: args keeps ownership
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = UINT(reversed.size());
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // The named argument matches rgvarg[0], which after the reversal is the last of args: for
        // an indexed property the new value goes last, after the indexes.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    DispatchResult r;
    // A property put yields no value, so Invoke gets a null result pointer for it.
    const bool bWantsResult = !(wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
    r.hr = pDispatch->Invoke(dispId, riid, LOCALE_USER_DEFAULT, wFlags, &params,
                             bWantsResult ? r.result.Get() : nullptr, &r.excep, &r.uArgErr);
    return r;
}

inline DispatchResult Get(IDispatch* pDispatch, DISPID dispId, const std::vector<Variant>& args = {})
{
    return Call(pDispatch, dispId, DISPATCH_PROPERTYGET, args);
}

inline DispatchResult Put(IDispatch* pDispatch, DISPID dispId, const Variant& value, REFIID riid = IID_NULL)
{
    return Call(pDispatch, dispId, DISPATCH_PROPERTYPUT, {value}, riid);
}

inline DispatchResult Method(IDispatch* pDispatch, DISPID dispId, const std::vector<Variant>& args = {})
{
    return Call(pDispatch, dispId, DISPATCH_METHOD, args);
}

// The DISPID of a name, or DISPID_UNKNOWN with the failure.
inline DISPID IdOfName(IDispatch* pDispatch, const wchar_t* pszName, HRESULT* phr = nullptr)
{
    // GetIDsOfNames takes a non-const name, hence the cast.
    LPOLESTR name = const_cast<LPOLESTR>(pszName);
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = pDispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (phr) *phr = hr;
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

// Takes the string over from the caller: it is freed and b set to null, so a second free does no
// harm. A null BSTR reads as "(null)", which tells it apart from an empty one, and SysStringLen
// keeps embedded null characters.
inline std::wstring TakeBstr(BSTR& b)
{
    std::wstring s = b ? std::wstring(b, SysStringLen(b)) : L"(null)";
    SysFreeString(b);
    b = nullptr;
    return s;
}
