// CPersistStream: IPersistStream for a filter whose data a graph saves with
// itself. The stream holds a version header (the software version as text,
// see WriteInt) followed by what WriteToStream writes.
#pragma once

#include <windows.h>
#include <objidl.h>

// Writes n as 12 UTF-16 characters: at least eleven decimal digits, zero-
// padded (a minus sign first when negative), then one space. 24 bytes in one
// Write.
HRESULT WriteInt(IStream* pStream, int n);
// Reads a number written by WriteInt, one character at a time: an optional
// '-', then digits, ended (and consumed) by a NUL, tab, line feed, carriage
// return or space. Any other character gives VFW_E_INVALID_FILE_FORMAT, a
// stream that ends first VFW_E_FILE_TOO_SHORT (or the read's failure); hr
// receives the result and the value is 0 then. Too many digits wrap in 32
// bits.
int ReadInt(IStream* pStream, HRESULT& hr);
// The version header read strictly, for an object whose Load takes nothing
// else: as ReadInt, but a number that runs past the 12 characters WriteInt
// writes, or a stream that ends inside it, is VFW_E_INVALID_FILE_FORMAT.
// *pdwVersion is written only on success.
HRESULT ReadVersionHeader(IStream* pStream, DWORD* pdwVersion);

class CPersistStream : public IPersistStream {
public:
    // punk is the object's controlling IUnknown, which every IUnknown call
    // goes to; it is not held (the object owns this one).
    CPersistStream(IUnknown* punk, HRESULT* phr);
    virtual ~CPersistStream() = default;
    CPersistStream(const CPersistStream&) = delete;
    CPersistStream& operator=(const CPersistStream&) = delete;

    // IUnknown: the owner's.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist: the object's CLSID.
    STDMETHODIMP GetClassID(CLSID* pClsid) override = 0;

    // IPersistStream
    // S_OK when dirty, S_FALSE when not.
    STDMETHODIMP IsDirty() override;
    // The version header, then ReadFromStream. A bad header changes nothing.
    STDMETHODIMP Load(IStream* pStm) override;
    // The version header (GetSoftwareVersion), then WriteToStream; then the
    // dirty flag becomes !fClearDirty.
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    // The header (24 bytes) plus SizeMax.
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // The object's own data.
    virtual HRESULT WriteToStream(IStream* pStream);
    virtual HRESULT ReadFromStream(IStream* pStream);
    virtual int SizeMax() { return 0; }
    // The version written in the header.
    virtual DWORD GetSoftwareVersion() { return 0; }

    HRESULT SetDirty(BOOL bDirty)
    {
        mPS_fDirty = bDirty;
        return S_OK;
    }
    // The version found in the header by the last Load.
    DWORD FileVersion() const { return mPS_dwFileVersion; }

    // Size of the version header in the stream.
    static constexpr int kHeaderBytes = 12 * sizeof(WCHAR);

protected:
    DWORD mPS_dwFileVersion = 0;
    BOOL mPS_fDirty = FALSE;

private:
    IUnknown* const m_pOwner;
};
