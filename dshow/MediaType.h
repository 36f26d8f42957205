// Media types: CMediaType owns its format block (task memory, as every
// AM_MEDIA_TYPE handed across an interface) and the helpers that allocate,
// copy and free plain AM_MEDIA_TYPE records.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <memory>

// Frees the format block and the pUnk of a type; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a type made by CreateMediaType (or handed out by an enumerator).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-memory copy of a type, or null when memory or the source is lacking.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Copies a type with its own format block. On failure (E_OUTOFMEMORY, or
// E_INVALIDARG for a source that claims a format block it does not have) the
// target holds the source's GUIDs and flags with no format and no pUnk, so it
// can be freed as usual.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* pmt) const { DeleteMediaType(pmt); }
};
// Owns a type that CreateMediaType or an interface call allocated.
using MediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* pMajorType);
    // phr (optional) receives E_OUTOFMEMORY or E_INVALIDARG when the copy fails.
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    // Equal major type, subtype, format type and format block.
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    // Replaces this type by a copy of rt; E_OUTOFMEMORY / E_INVALIDARG as
    // CopyMediaType, leaving this type empty.
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    BOOL IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* pType) { majortype = *pType; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* pType) { subtype = *pType; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pType) { formattype = *pType; }
    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }

    // Copies length bytes into a format block of that size.
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    void ResetFormatBuffer();
    // A zeroed format block of the given size (the old contents go), or null.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the format block keeping what fits, zeroing what is new; null
    // (and the block unchanged) when memory is lacking.
    BYTE* ReallocFormatBuffer(ULONG length);

    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

    // Back to an empty type: no GUIDs, no format, fixed samples of one byte.
    void InitMediaType();

    // True when a wildcard type (GUID_NULL major, sub or format type) leaves
    // something open.
    BOOL IsPartiallySpecified() const;
    // True when every field that pPartial fixes has the same value here: the
    // three GUIDs that are not GUID_NULL, and the format block when pPartial
    // has one.
    BOOL MatchesPartial(const CMediaType* pPartial) const;
};

// A CMediaType is exactly an AM_MEDIA_TYPE with methods, so pins can see a
// caller's AM_MEDIA_TYPE as one without copying it.
static_assert(sizeof(CMediaType) == sizeof(AM_MEDIA_TYPE), "CMediaType adds no data");
inline const CMediaType* AsMediaType(const AM_MEDIA_TYPE* pmt)
{
    return static_cast<const CMediaType*>(pmt);
}
