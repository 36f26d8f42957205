// The sample grabber's callback as the tests implement it: an object on the
// test's stack (its references are not counted) that takes samples only.
// A test's callback answers SampleCB; the rest of the interface is here.
#pragma once

#include <windows.h>
#include <qedit.h>

namespace pxv::test {

class CGrabberCallbackBase : public ISampleGrabberCB {
public:
    virtual ~CGrabberCallbackBase() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
};

}  // namespace pxv::test
