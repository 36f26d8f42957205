// The pin and media-type enumerators. Each walks its source by position and
// remembers the source's version when it was made or last reset: once the
// filter's pin set or the pin's type list changes, Next, Skip and Clone
// report VFW_E_ENUM_OUT_OF_SYNC until Reset. Skip past the end skips
// nothing (S_FALSE, the position stays); Next without a count pointer is
// E_INVALIDARG for more than one item.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "ComBase.h"

class CBaseFilter;
class CBasePin;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // Holds a reference on the filter. pCopy (optional) gives the position.
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pCopy);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool InSync() const;

    CBaseFilter* const m_pFilter;
    int m_Position = 0;
    int m_PinCount = 0;  // as of the last sync
    LONG m_Version = 0;
};

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    // Holds a reference on the pin (that is, on its filter).
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pCopy);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Each type is a task-memory copy for the caller to DeleteMediaType.
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool InSync() const;

    CBasePin* const m_pPin;
    int m_Position = 0;
    LONG m_Version = 0;
};
