// CCommonInfoBase: the common filter-information interface IPXMCommon (and its
// first generation IPXMCommon1) of a filter, over hooks the filter supplies.
//
// The interface's members (get_InWidth, ExportSettings, ...) are final here.
// Each one applies the rules the interface fixes for every filter, then calls
// the filter's hook of the same name with the prefix Common (CommonInWidth,
// CommonExportSettings, ...):
//
// - no exception leaves a member: one raised by a hook is answered with
//   E_FAIL (the catch-all guard);
// - a pin index outside the filter's pins of that direction (0 up to the
//   count PinCount gives) is E_INVALIDARG, before anything else, in
//   InputPinName, OutputPinName, IsVOXAInputPinConnected,
//   IsVOXAOutputPinConnected, InWidth, InHeight, OutWidth, OutHeight, InBits
//   and OutBits. Their hooks take no index: they describe pin 0, the one
//   index a filter that counts one pin lets through;
// - null out pointers are refused before the hook runs, with the result the
//   interface gives for them (the guard catches C++ exceptions only, not an
//   access violation): E_POINTER in FilterName, FilterState, the pin counts
//   and the stream types; E_FAIL in the pin names; E_INVALIDARG in the
//   connection and geometry members, as in IPXVZizUzo. A hook is never called
//   with a null out pointer of those members.
//
// Ten hooks have no default: PinCount, CommonFilterName, CommonInputPinsCount,
// CommonOutputPinsCount, CommonInputPinName, CommonOutputPinName,
// CommonIsVOXAInputPinConnected, CommonIsVOXAOutputPinConnected,
// CommonInputPinStreamType and CommonOutputPinStreamType. Every other hook
// returns E_NOTIMPL and touches none of its arguments.
//
// Two views of one implementation. The class itself is the IPXMCommon view:
// its method table holds the 28 members of IPXMCommon1 first, then its own
// three, so it serves IPXMCommon1 callers too, and its IDispatch uses the type
// information of IPXMCommon, through which DISPIDs 1 to 31 all work. The
// IPXMCommon1 view (GetCommon1View) forwards its 28 members to the same
// members here and dispatches with IPXMCommon1's own type information; an
// object never hands it out from QueryInterface.
//
// A filter derives from CCommonInfoBase beside its own interfaces, passes its
// controlling IUnknown, answers IID_IPXMCommon and IID_IPXMCommon1 with its
// IPXMCommon* (a plain IDispatch* cast of such a filter is ambiguous: it has
// one per interface) and implements the hooks.
#pragma once

#include "PXVEgHnc.h"
#include "TypeInfoDispatch.h"

#include <strmif.h>

class CCommonInfoBase : public CDispatchInterface<IPXMCommon> {
public:
    // pOwner: the filter's controlling IUnknown, which every IUnknown call of
    // both views goes to; not held.
    explicit CCommonInfoBase(IUnknown* pOwner) noexcept;
    CCommonInfoBase(const CCommonInfoBase&) = delete;
    CCommonInfoBase& operator=(const CCommonInfoBase&) = delete;

    // IPXMCommon1
    STDMETHODIMP get_FilterName(BSTR* pName) final;
    STDMETHODIMP ExportSettings(BSTR FileName) final;
    STDMETHODIMP ImportSettings(BSTR FileName) final;
    STDMETHODIMP LoadSettings() final;
    STDMETHODIMP CommitSettings() final;
    STDMETHODIMP LoadFromMemory(char* pMem) final;
    STDMETHODIMP WriteToMemory(char* pMem, LONG* lSize) final;
    STDMETHODIMP get_FilterState(LONG* pVal) final;
    STDMETHODIMP get_InputPinsCount(LONG* pVal) final;
    STDMETHODIMP get_OutputPinsCount(LONG* pVal) final;
    STDMETHODIMP get_InputPinName(LONG nPinIndex, BSTR* pName) final;
    STDMETHODIMP get_OutputPinName(LONG nPinIndex, BSTR* pName) final;
    STDMETHODIMP get_IsVOXAInputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) final;
    STDMETHODIMP get_IsVOXAOutputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) final;
    STDMETHODIMP get_InputPinStreamType(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutputPinStreamType(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_InWidth(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_InHeight(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutWidth(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutHeight(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_InBits(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutBits(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_InChannels(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutChannels(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_InBitsPerSample(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutBitsPerSample(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_InSamplesPerSec(LONG nPinIndex, LONG* pVal) final;
    STDMETHODIMP get_OutSamplesPerSec(LONG nPinIndex, LONG* pVal) final;

    // IPXMCommon
    STDMETHODIMP get_InputAspectRatioX(LONG nPinIndex, LONG* AspectRatioX) final;
    STDMETHODIMP get_InputAspectRatioY(LONG nPinIndex, LONG* AspectRatioY) final;
    STDMETHODIMP get_InputPinStreamSubType(LONG nPinIndex, BSTR* pVal) final;

    // The IPXMCommon1 view, with no reference added. It lives as long as
    // this object; its IUnknown is the owner's.
    IPXMCommon1* GetCommon1View() noexcept { return &m_Common1View; }

protected:
    ~CCommonInfoBase() = default;

    // --- Hooks without a default -------------------------------------------
    // How many pins of a direction the filter has: the indexes the members
    // with a pin index take. It cannot fail, since those members check the
    // index before anything else.
    virtual LONG PinCount(PIN_DIRECTION direction) const noexcept = 0;
    // A new BSTR of the filter's display name.
    virtual HRESULT CommonFilterName(BSTR* pName) = 0;
    virtual HRESULT CommonInputPinsCount(LONG* pVal) = 0;
    virtual HRESULT CommonOutputPinsCount(LONG* pVal) = 0;
    // The name of pin 0 (PinName does the work); E_FAIL without the pin.
    virtual HRESULT CommonInputPinName(BSTR* pName) = 0;
    virtual HRESULT CommonOutputPinName(BSTR* pName) = 0;
    // The connection state of pin 0, with IPXVZizUzo's results.
    virtual HRESULT CommonIsVOXAInputPinConnected(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT CommonIsVOXAOutputPinConnected(VARIANT_BOOL* pVal) = 0;
    // The stream type of any pin index (no index check).
    virtual HRESULT CommonInputPinStreamType(LONG nPinIndex, LONG* pVal) = 0;
    virtual HRESULT CommonOutputPinStreamType(LONG nPinIndex, LONG* pVal) = 0;

    // --- Hooks that default to E_NOTIMPL --------------------------------------
    virtual HRESULT CommonExportSettings(BSTR FileName);
    virtual HRESULT CommonImportSettings(BSTR FileName);
    virtual HRESULT CommonLoadSettings();
    virtual HRESULT CommonCommitSettings();
    virtual HRESULT CommonLoadFromMemory(char* pMem);
    virtual HRESULT CommonWriteToMemory(char* pMem, LONG* lSize);
    virtual HRESULT CommonFilterState(LONG* pVal);
    // The geometry of pin 0, with IPXVZizUzo's results.
    virtual HRESULT CommonInWidth(LONG* pVal);
    virtual HRESULT CommonInHeight(LONG* pVal);
    virtual HRESULT CommonOutWidth(LONG* pVal);
    virtual HRESULT CommonOutHeight(LONG* pVal);
    virtual HRESULT CommonInBits(LONG* pVal);
    virtual HRESULT CommonOutBits(LONG* pVal);
    // Audio and IPXMCommon's own members: no rule applies before these.
    virtual HRESULT CommonInChannels(LONG nPinIndex, LONG* pVal);
    virtual HRESULT CommonOutChannels(LONG nPinIndex, LONG* pVal);
    virtual HRESULT CommonInBitsPerSample(LONG nPinIndex, LONG* pVal);
    virtual HRESULT CommonOutBitsPerSample(LONG nPinIndex, LONG* pVal);
    virtual HRESULT CommonInSamplesPerSec(LONG nPinIndex, LONG* pVal);
    virtual HRESULT CommonOutSamplesPerSec(LONG nPinIndex, LONG* pVal);
    virtual HRESULT CommonInputAspectRatioX(LONG nPinIndex, LONG* AspectRatioX);
    virtual HRESULT CommonInputAspectRatioY(LONG nPinIndex, LONG* AspectRatioY);
    virtual HRESULT CommonInputPinStreamSubType(LONG nPinIndex, BSTR* pVal);

    // A new BSTR of the pin's name from its PIN_INFO, whose filter reference
    // is released. E_FAIL for a null pin or pName; the failure of
    // QueryPinInfo; E_OUTOFMEMORY when the string cannot be allocated.
    static HRESULT PinName(IPin* pPin, BSTR* pName) noexcept;

private:
    // Whether nPinIndex names one of the filter's pins of that direction.
    bool IsPinIndex(PIN_DIRECTION direction, LONG nPinIndex) const noexcept;

    // The IPXMCommon1 view: its 28 members are the ones above.
    class CCommon1View final : public CDispatchInterface<IPXMCommon1> {
    public:
        CCommon1View(IUnknown* pOwner, CCommonInfoBase& rBase) noexcept;

        STDMETHODIMP get_FilterName(BSTR* pName) override;
        STDMETHODIMP ExportSettings(BSTR FileName) override;
        STDMETHODIMP ImportSettings(BSTR FileName) override;
        STDMETHODIMP LoadSettings() override;
        STDMETHODIMP CommitSettings() override;
        STDMETHODIMP LoadFromMemory(char* pMem) override;
        STDMETHODIMP WriteToMemory(char* pMem, LONG* lSize) override;
        STDMETHODIMP get_FilterState(LONG* pVal) override;
        STDMETHODIMP get_InputPinsCount(LONG* pVal) override;
        STDMETHODIMP get_OutputPinsCount(LONG* pVal) override;
        STDMETHODIMP get_InputPinName(LONG nPinIndex, BSTR* pName) override;
        STDMETHODIMP get_OutputPinName(LONG nPinIndex, BSTR* pName) override;
        STDMETHODIMP get_IsVOXAInputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) override;
        STDMETHODIMP get_IsVOXAOutputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) override;
        STDMETHODIMP get_InputPinStreamType(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutputPinStreamType(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_InWidth(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_InHeight(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutWidth(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutHeight(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_InBits(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutBits(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_InChannels(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutChannels(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_InBitsPerSample(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutBitsPerSample(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_InSamplesPerSec(LONG nPinIndex, LONG* pVal) override;
        STDMETHODIMP get_OutSamplesPerSec(LONG nPinIndex, LONG* pVal) override;

    private:
        CCommonInfoBase& m_rBase;
    };

    CCommon1View m_Common1View;
};
