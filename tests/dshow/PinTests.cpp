// Filter and pin contracts without a graph manager: identity and the
// interfaces answered, pin lookup, the two enumerators, connection with
// exact and wildcard types, and the input pin's receive checks on samples of
// the system's memory allocator.
#include "streams.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFilters.h"

namespace {

// True only when QueryInterface gives both S_OK and a pointer. The reference it hands out is
// released here, so a call leaves the object's count as it was, and the reference checks of the
// tests are not disturbed.
template <class T>
bool Answers(IUnknown* p, REFIID riid)
{
    T* pInterface = nullptr;
    const HRESULT hr = p->QueryInterface(riid, reinterpret_cast<void**>(&pInterface));
    // The release depends on the pointer alone, so a reference that came with a result other than
    // S_OK is also given back.
    if (pInterface) pInterface->Release();
    return hr == S_OK && pInterface;
}

// Two test filters, each test's own; the object count must come back.
class PinTest : public ::testing::Test {
protected:
    // The object count is read before the transform exists, so the baseline leaves out what the
    // test itself creates.
    void SetUp() override
    {
        m_cBefore = CBaseObject::ObjectsActive();
        m_pTransform = CTestTransform::Create();
    }
    // Connections are broken before the filters are released. A connected pin holds a reference on
    // its peer and a pin counts on its filter, so a connection left standing would keep the
    // transform's last Release from giving 0.
    void TearDown() override
    {
        // Null when the test made no source, or when a loop released its last one and cleared the
        // pointer.
        if (m_pSource) {
            m_pSource->Pin()->Disconnect();
            m_pSource->Release();
        }
        // Disconnect acts on one end of a connection, so the transform's pins and their peers are
        // each told separately.
        m_pTransform->Output()->Disconnect();
        if (m_pRendererIn) m_pRendererIn->Disconnect();
        m_pRendererIn.Reset();
        m_pRenderer.Reset();
        m_pTransform->Input()->Disconnect();
        EXPECT_EQ(0u, m_pTransform->Release());  // nothing else holds it
        EXPECT_EQ(m_cBefore, CBaseObject::ObjectsActive());
    }
    // The old pointer is overwritten without a Release. A test that makes several sources in turn
    // must disconnect and release each one, and clear m_pSource, before the next call.
    void MakeSource(std::vector<CMediaType> types) { m_pSource = CreateTestSource(std::move(types)); }
    // A source of one type connected to the transform's input, the
    // transform paused: its output pin.
    CTestOutputPin* PausedWithSource(const CMediaType& mt)
    {
        // The checks here are EXPECT and not ASSERT because a fatal Google Test assertion can
        // stand only in a function that returns void.
        MakeSource({mt});
        EXPECT_EQ(S_OK, ConnectSource(&mt));
        EXPECT_EQ(S_OK, m_pTransform->Pause());
        return m_pTransform->Output();
    }
    // The source's output pin starts the connection, so its side runs the negotiation. A null pmt
    // leaves the choice of type to the two pins.
    HRESULT ConnectSource(const AM_MEDIA_TYPE* pmt)
    {
        return m_pSource->Pin()->Connect(m_pTransform->Input(), pmt);
    }

    // A peer for the output pin: the system's null renderer, outside any
    // graph. The fixture releases it.
    IPin* MakeRendererInput()
    {
        // COM must be initialised on this thread. On failure the result is null, which the callers
        // check with ASSERT_NE before they use the pin.
        if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    m_pRenderer.ReleaseAndGetVoid()))) {
            return nullptr;
        }
        CComRef<IEnumPins> pEnum;
        if (FAILED(m_pRenderer->EnumPins(pEnum.ReleaseAndGetAddressOf()))) return nullptr;
        // The first pin is taken and its reference stays in m_pRendererIn. The caller gets a
        // borrowed pointer and must not release it.
        pEnum->Next(1, m_pRendererIn.ReleaseAndGetAddressOf(), nullptr);
        return m_pRendererIn.Get();
    }

    // CBaseObject::ObjectsActive before the test; TearDown expects the same number again.
    LONG m_cBefore = 0;
    // One owned reference, the only one left when TearDown releases it.
    CTestTransform* m_pTransform = nullptr;
    // An owned reference, or null while the test has no source.
    CPushSource* m_pSource = nullptr;
    CComRef<IBaseFilter> m_pRenderer;
    // Kept so that TearDown can disconnect the renderer's end; reset before the renderer itself.
    CComRef<IPin> m_pRendererIn;
};

// A new filter, in no graph, with no clock and no setup data, so the values expected below are
// those of the initial state.
TEST_F(PinTest, FilterIdentityAndInterfaces)
{
    IBaseFilter* pFilter = m_pTransform;
    EXPECT_TRUE(Answers<IBaseFilter>(pFilter, IID_IBaseFilter));
    EXPECT_TRUE(Answers<IMediaFilter>(pFilter, IID_IMediaFilter));
    EXPECT_TRUE(Answers<IPersist>(pFilter, IID_IPersist));
    EXPECT_TRUE(Answers<IAMovieSetup>(pFilter, IID_IAMovieSetup));
    // Pins are separate COM objects here: the filter hands them out through EnumPins and FindPin
    // and does not answer for their interfaces.
    EXPECT_FALSE(Answers<IPin>(pFilter, IID_IPin));
    EXPECT_FALSE(Answers<IMediaSeeking>(pFilter, IID_IMediaSeeking));

    CLSID clsid;
    EXPECT_EQ(S_OK, pFilter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TestTransform, clsid);
    EXPECT_EQ(E_POINTER, pFilter->GetClassID(nullptr));
    FILTER_INFO info;
    ASSERT_EQ(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_STREQ(L"", info.achName);
    EXPECT_EQ(nullptr, info.pGraph);
    // A pointer preset to a non-null value shows that the method clears its output even when it
    // fails. The other tests use the same trick.
    LPWSTR pVendor = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_NOTIMPL, pFilter->QueryVendorInfo(&pVendor));
    EXPECT_EQ(nullptr, pVendor);
    EXPECT_EQ(S_FALSE, m_pTransform->Register());  // no setup data
    EXPECT_EQ(S_FALSE, m_pTransform->Unregister());
    FILTER_STATE state;
    EXPECT_EQ(S_OK, pFilter->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    EXPECT_EQ(E_NOTIMPL, m_pTransform->NotifyEvent(EC_USERABORT, 0, 0));  // in no graph
}

// With setup data the filter registers itself with the system's filter
// mapper, in the category of plain DirectShow filters, and unregisters.
TEST_F(PinTest, SetupDataRegistersWithTheFilterMapper)
{
    // AMOVIESETUP_FILTER holds pointers to the pin array, and each pin entry points to the type
    // array, so both must outlive the Register and Unregister calls.
    static const AMOVIESETUP_MEDIATYPE types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
    static const AMOVIESETUP_PIN pins[] = {
        {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, types},
        {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, types}};
    // The 2 is the length of pins. MERIT_DO_NOT_USE keeps automatic graph building from picking
    // this filter during the time it is registered.
    AMOVIESETUP_FILTER setup = {&CLSID_TestTransform, L"dshow test transform", MERIT_DO_NOT_USE, 2, pins};
    // setup is a local variable and the filter keeps just its address, so the pointer is cleared
    // again at the end of the test.
    m_pTransform->m_pSetup = &setup;

    // The path is fixed text, not built from CLSID_TestTransform: the category, then Instance,
    // then the filter's entry. A change of the filter's id has to be made here as well.
    const char* const pszKey =
        "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{6C1D5A3E-2B7F-4E0A-9C61-0D5E8B1A7F02}";
    // Opens the key for reading and closes it at once. An open handle would otherwise still be
    // held while Unregister deletes the key.
    auto registered = [&] {
        HKEY hKey = nullptr;
        const bool bFound = RegOpenKeyExA(HKEY_CLASSES_ROOT, pszKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS;
        if (bFound) RegCloseKey(hKey);
        return bFound;
    };
    ASSERT_EQ(S_OK, m_pTransform->Register());
    EXPECT_TRUE(registered());
    EXPECT_EQ(S_OK, m_pTransform->Unregister());
    EXPECT_FALSE(registered());
    m_pTransform->m_pSetup = nullptr;
}

// Runs the same questions over both pins. The input differs from the output in two answers:
// IMemInputPin belongs to the input, IPinFlowControl to the output.
TEST_F(PinTest, PinInterfacesAndReferences)
{
    CTestInputPin* pIn = m_pTransform->Input();
    CTestOutputPin* pOut = m_pTransform->Output();
    struct Case {
        const char* name;
        IUnknown* pPin;
        bool memInput, flowControl;
    };
    // The casts to IPin* settle which base supplies IUnknown; a class that implements several COM
    // interfaces has more than one.
    const Case cases[] = {{"input", static_cast<IPin*>(pIn), true, false},
                          {"output", static_cast<IPin*>(pOut), false, true}};
    for (const Case& c : cases) {
        EXPECT_TRUE(Answers<IPin>(c.pPin, IID_IPin)) << c.name;
        EXPECT_TRUE(Answers<IQualityControl>(c.pPin, IID_IQualityControl)) << c.name;
        EXPECT_EQ(c.memInput, Answers<IMemInputPin>(c.pPin, IID_IMemInputPin)) << c.name;
        EXPECT_EQ(c.flowControl, Answers<IPinFlowControl>(c.pPin, IID_IPinFlowControl)) << c.name;
        EXPECT_FALSE(Answers<IBaseFilter>(c.pPin, IID_IBaseFilter)) << c.name;
        // A pin counts on its filter.
        EXPECT_EQ(2u, c.pPin->AddRef()) << c.name;
        // The remaining 1 is the fixture's reference on the filter, so this also shows that the
        // queries above gave back all they took.
        EXPECT_EQ(1u, c.pPin->Release()) << c.name;
    }
    PIN_INFO info;
    ASSERT_EQ(S_OK, pOut->QueryPinInfo(&info));
    EXPECT_EQ(static_cast<IBaseFilter*>(m_pTransform), info.pFilter);
    EXPECT_STREQ(L"Out", info.achName);
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    // QueryPinInfo returns pFilter with a reference. Without this Release the transform's final
    // count in TearDown would be 1 and not 0.
    info.pFilter->Release();
    PIN_DIRECTION dir;
    EXPECT_EQ(S_OK, pIn->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_INPUT, dir);
    LPWSTR pId = nullptr;
    ASSERT_EQ(S_OK, pIn->QueryId(&pId));
    EXPECT_STREQ(L"In", pId);
    // QueryId allocates the string with the COM task allocator, and the caller frees it.
    CoTaskMemFree(pId);
    EXPECT_EQ(E_POINTER, pIn->QueryId(nullptr));
    EXPECT_EQ(E_POINTER, pIn->QueryPinInfo(nullptr));
    // For this method E_NOTIMPL is an answer with a meaning in DirectShow: each input pin is
    // connected inside the filter to all output pins.
    EXPECT_EQ(E_NOTIMPL, pIn->QueryInternalConnections(nullptr, nullptr));
}

// Names match exactly, including case: "Out" is found and "out" is not. An empty name is an
// ordinary failed lookup, not a bad argument.
TEST_F(PinTest, FindPinByName)
{
    struct Case {
        const wchar_t* id;
        IPin* pExpected;
        HRESULT hr;
    };
    const Case cases[] = {
        {L"In", m_pTransform->Input(), S_OK},
        {L"Out", m_pTransform->Output(), S_OK},
        {L"out", nullptr, VFW_E_NOT_FOUND},
        {L"", nullptr, VFW_E_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The preset value must be replaced by null when no pin is found. If it stayed, the
        // Release below would be called on address 1.
        IPin* pPin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(c.hr, m_pTransform->FindPin(c.id, &pPin));
        EXPECT_EQ(c.pExpected, pPin);
        if (pPin) pPin->Release();
    }
    EXPECT_EQ(E_POINTER, m_pTransform->FindPin(L"In", nullptr));
}

// Follows one enumerator over the two pins: to the end, back by Reset, past the end, and through a
// change of the filter's pin version. Each pin fetched carries a reference that the test releases.
TEST_F(PinTest, EnumPinsWalksAndFallsOutOfSync)
{
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->EnumPins(&pEnum));
    IPin* pins[3] = {};
    ULONG cFetched = 9;
    // Three are asked for and two exist, so the call delivers what there is, sets the count to 2
    // and reports the shortfall with S_FALSE.
    EXPECT_EQ(S_FALSE, pEnum->Next(3, pins, &cFetched));
    ASSERT_EQ(2u, cFetched);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Input()), pins[0]);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[1]);
    pins[0]->Release();
    pins[1]->Release();
    // A null count pointer is allowed when one item is asked for, because the result alone tells
    // whether it was delivered.
    EXPECT_EQ(S_FALSE, pEnum->Next(1, pins, nullptr));

    EXPECT_EQ(S_OK, pEnum->Reset());
    // Position 1, the output pin, is where the clone starts. From then on the two positions are
    // independent: the clone's Next below does not move pEnum.
    EXPECT_EQ(S_OK, pEnum->Skip(1));
    IEnumPins* pClone = nullptr;
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    EXPECT_EQ(S_OK, pClone->Next(1, pins, nullptr));  // the clone starts where we are
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[0]);
    pins[0]->Release();
    EXPECT_EQ(S_FALSE, pEnum->Skip(5));
    // From position 1, adding 0xFFFFFFFF in 32 bits wraps round to 0, so a bound check made on the
    // plain sum would let this skip through.
    EXPECT_EQ(S_FALSE, pEnum->Skip(0xFFFFFFFFu));
    ASSERT_EQ(S_OK, pEnum->Next(1, pins, &cFetched)) << "the skips past the end moved nothing";
    EXPECT_EQ(1u, cFetched);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[0]);
    pins[0]->Release();
    // At the end the count is written as 0 and does not keep the 1 of the call before.
    EXPECT_EQ(S_FALSE, pEnum->Next(1, pins, &cFetched));
    EXPECT_EQ(0u, cFetched);
    // With two items asked for and no count, the caller could not tell how many it received, so
    // the call is refused before anything is fetched.
    EXPECT_EQ(E_INVALIDARG, pEnum->Next(2, pins, nullptr));
    EXPECT_EQ(E_POINTER, pEnum->Next(1, nullptr, &cFetched));

    // The enumerator compares the filter's pin version with the one it started from. After a
    // change Next, Skip and Clone refuse, until Reset takes over the new version and goes back to
    // the first pin.
    m_pTransform->IncrementPinVersion();
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Next(1, pins, nullptr));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Skip(1));
    IEnumPins* pNone = reinterpret_cast<IEnumPins*>(1);
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Clone(&pNone));
    EXPECT_EQ(nullptr, pNone);
    EXPECT_EQ(S_OK, pEnum->Reset());
    EXPECT_EQ(S_OK, pEnum->Next(1, pins, nullptr));
    pins[0]->Release();
    pClone->Release();
    pEnum->Release();
}

// Skip past the end skips nothing, so the position it leaves still serves a
// Skip or Next that fits; both enumerators.
TEST_F(PinTest, SkipPastTheEndLeavesThePositionWhereItWas)
{
    // The third type is 16 wide and the first two are 8, so the width of a fetched type tells
    // where the enumerator stood.
    MakeSource({MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8), MakeVideoType(MEDIASUBTYPE_RGB8, 8, 8),
                MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16)});
    CComRef<IEnumPins> pPins;
    ASSERT_EQ(S_OK, m_pTransform->EnumPins(pPins.ReleaseAndGetAddressOf()));  // In, Out
    CComRef<IEnumMediaTypes> pTypes;
    ASSERT_EQ(S_OK, m_pSource->Pin()->EnumMediaTypes(pTypes.ReleaseAndGetAddressOf()));  // three types
    // One skip count and the result expected of each enumerator; they differ because there are two
    // pins but three types.
    struct Step {
        ULONG cSkip;
        HRESULT hrPins;
        HRESULT hrTypes;
    };
    // Skipping exactly to the end succeeds: 3 fits the three types but not the two pins. 4 fits
    // neither, the largest ULONG tests for wraparound, and 0 is a valid skip that moves nothing.
    const Step steps[] = {
        {3, S_FALSE, S_OK}, {4, S_FALSE, S_FALSE}, {0xFFFFFFFFu, S_FALSE, S_FALSE}, {0, S_OK, S_OK}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.cSkip);
        ASSERT_EQ(S_OK, pPins->Reset());
        ASSERT_EQ(S_OK, pTypes->Reset());
        EXPECT_EQ(step.hrPins, pPins->Skip(step.cSkip));
        EXPECT_EQ(step.hrTypes, pTypes->Skip(step.cSkip));
        // Skip(2) over two pins succeeds only from position 0, so it proves that the refused skip
        // did not move the enumerator.
        if (step.hrPins == S_FALSE) {
            EXPECT_EQ(S_OK, pPins->Skip(2)) << "still at the start";
        }
        if (step.hrTypes == S_FALSE) {
            EXPECT_EQ(S_OK, pTypes->Skip(2)) << "still at the start";
            AM_MEDIA_TYPE* pmt = nullptr;
            ASSERT_EQ(S_OK, pTypes->Next(1, &pmt, nullptr));
            // Two skipped from the start leaves the third type, the 16 wide one. A width of 8
            // would mean that the enumerator stood elsewhere.
            EXPECT_EQ(16, reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader.biWidth);
            DeleteMediaType(pmt);
        }
    }
    // One step short of the end, then past it.
    ASSERT_EQ(S_OK, pTypes->Reset());
    // Position 1 of 3: a skip of 3 would reach 4 and is refused, then a skip of 2 reaches 3,
    // exactly the end.
    EXPECT_EQ(S_OK, pTypes->Skip(1));
    EXPECT_EQ(S_FALSE, pTypes->Skip(3));
    EXPECT_EQ(S_OK, pTypes->Skip(2));
    // Several items without a count pointer is a bad argument for both.
    IPin* pins[2] = {};
    AM_MEDIA_TYPE* pmts[2] = {};
    ASSERT_EQ(S_OK, pTypes->Reset());
    EXPECT_EQ(E_INVALIDARG, pPins->Next(2, pins, nullptr));
    EXPECT_EQ(E_INVALIDARG, pTypes->Next(2, pmts, nullptr));
    EXPECT_EQ(nullptr, pins[0]);
    EXPECT_EQ(nullptr, pmts[0]);
    // Skip(3) fits only from position 0, so the refused Next moved nothing.
    EXPECT_EQ(S_OK, pTypes->Skip(3)) << "nothing was taken";
}

// Checks that the source's list comes out complete and in order, then that a change of the type
// version stops an enumerator made before it.
TEST_F(PinTest, EnumMediaTypesOffersThePinsList)
{
    // The negative height in the last entry marks a top-down bitmap, and must come through the
    // enumerator unchanged.
    const std::vector<CMediaType> types = {MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8),
                                           MakeVideoType(MEDIASUBTYPE_RGB8, 29, 3),
                                           MakeVideoType(MEDIASUBTYPE_RGB24, 1279, -2)};
    MakeSource(types);
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(S_OK, m_pSource->Pin()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE* pmts[4] = {};
    ULONG cFetched = 0;
    EXPECT_EQ(S_FALSE, pEnum->Next(4, pmts, &cFetched));
    ASSERT_EQ(3u, cFetched);
    for (ULONG i = 0; i < cFetched; ++i) {
        EXPECT_TRUE(types[i] == *AsMediaType(pmts[i])) << i;
        // Next allocates each type for the caller, who deletes the structure together with its
        // format block.
        DeleteMediaType(pmts[i]);
    }
    EXPECT_EQ(S_OK, pEnum->Reset());
    EXPECT_EQ(S_OK, pEnum->Skip(2));
    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    // The clone took over position 2, so its first item is the third type, types[2].
    ASSERT_EQ(S_OK, pClone->Next(1, pmts, nullptr));
    EXPECT_TRUE(types[2] == *AsMediaType(pmts[0]));
    DeleteMediaType(pmts[0]);
    EXPECT_EQ(S_FALSE, pEnum->Skip(2));
    EXPECT_EQ(S_OK, pEnum->Reset());
    EXPECT_EQ(S_FALSE, pEnum->Skip(0xFFFFFFFFu));  // stops at the end of the list

    // The clone was made before this change, so it is out of step until its own Reset.
    m_pSource->Pin()->IncrementTypeVersion();
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pClone->Next(1, pmts, nullptr));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pClone->Skip(1));
    EXPECT_EQ(S_OK, pClone->Reset());
    // Skipping all three types shows that Reset both accepted the new version and went back to the
    // start.
    EXPECT_EQ(S_OK, pClone->Skip(3));
    pClone->Release();
    pEnum->Release();
}

// An empty list is not an error: the enumerator is created, and its first Next or Skip gives
// S_FALSE.
TEST_F(PinTest, PinsWithNothingToOfferEnumerateNothing)
{
    MakeSource({MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8)});
    struct Case {
        const char* name;
        CBasePin* pPin;
    };
    const Case cases[] = {{"input", m_pTransform->Input()}, {"unconnected output", m_pTransform->Output()}};
    for (const Case& c : cases) {
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(S_OK, c.pPin->EnumMediaTypes(&pEnum)) << c.name;
        AM_MEDIA_TYPE* pmt = nullptr;
        // Any value but 0 will do: Next must write the 0 itself.
        ULONG cFetched = 5;
        EXPECT_EQ(S_FALSE, pEnum->Next(1, &pmt, &cFetched)) << c.name;
        EXPECT_EQ(0u, cFetched) << c.name;
        EXPECT_EQ(S_FALSE, pEnum->Skip(1)) << c.name;
        pEnum->Release();
    }
    // Once the input is connected, the output offers the input's type.
    ASSERT_EQ(S_OK, ConnectSource(nullptr));
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->Output()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE* pmt = nullptr;
    ASSERT_EQ(S_OK, pEnum->Next(1, &pmt, nullptr));
    // The output has no list of its own here; what it offers follows the input's current
    // connection.
    EXPECT_TRUE(m_pTransform->Input()->CurrentMediaType() == *AsMediaType(pmt));
    DeleteMediaType(pmt);
    pEnum->Release();
}

// Connect's negotiation: which type, from which list, or which error.
TEST_F(PinTest, ConnectNegotiatesTheType)
{
    const CMediaType rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 29, 5);
    const CMediaType rgb8 = MakeVideoType(MEDIASUBTYPE_RGB8, 1279, -3);
    // Built as a full RGB24 type first so that it has a format block. With only the subtype
    // changed it still counts as complete, not as a wildcard.
    CMediaType rgb565 = MakeVideoType(MEDIASUBTYPE_RGB24, 4, 4);
    rgb565.SetSubtype(&MEDIASUBTYPE_RGB565);  // complete, but the input refuses it
    const CMediaType anyVideo(&MEDIATYPE_Video);
    // The major type is left unset, so this matches by subtype alone.
    CMediaType anyRgb8;
    anyRgb8.SetSubtype(&MEDIASUBTYPE_RGB8);
    const CMediaType anyAudio(&MEDIATYPE_Audio);
    // The input would take this format, but it is missing from the lists the sources offer, so the
    // refusal comes from the connecting side.
    const CMediaType unknownToSource = MakeVideoType(MEDIASUBTYPE_RGB24, 64, 64);

    // A null pmt asks for any type; a null pConnected means that neither pin may be connected
    // afterwards.
    struct Case {
        const char* name;
        std::vector<CMediaType> offered;
        const CMediaType* pmt;
        HRESULT hr;
        const CMediaType* pConnected;
    };
    // A complete type is tried alone, and a refusal gives VFW_E_TYPE_NOT_ACCEPTED. A partial or
    // absent type filters the list, and if nothing passes the result is VFW_E_NO_ACCEPTABLE_TYPES.
    // With rgb565 and rgb8 offered and anyVideo asked, both match, the input refuses rgb565, and
    // rgb8 is connected.
    const Case cases[] = {
        {"exact", {rgb24}, &rgb24, S_OK, &rgb24},
        {"no type: first acceptable of ours", {rgb565, rgb24, rgb8}, nullptr, S_OK, &rgb24},
        {"wildcard major", {rgb565, rgb8}, &anyVideo, S_OK, &rgb8},
        {"wildcard subtype", {rgb24, rgb8}, &anyRgb8, S_OK, &rgb8},
        {"wildcard nothing matches", {rgb24, rgb8}, &anyAudio, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
        {"exact refused by the input", {rgb565}, &rgb565, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"exact refused by the source", {rgb24}, &unknownToSource, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"nothing acceptable", {rgb565}, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
    };
    for (const Case& c : cases) {
        MakeSource(c.offered);
        EXPECT_EQ(c.hr, ConnectSource(c.pmt)) << c.name;
        CTestInputPin* pIn = m_pTransform->Input();
        // Both ends are checked, since a failed attempt must not leave one pin believing it is
        // connected.
        EXPECT_EQ(c.pConnected != nullptr, !!pIn->IsConnected()) << c.name;
        EXPECT_EQ(c.pConnected != nullptr, !!m_pSource->Pin()->IsConnected()) << c.name;
        if (c.pConnected) {
            AM_MEDIA_TYPE mt;
            ASSERT_EQ(S_OK, pIn->ConnectionMediaType(&mt)) << c.name;
            EXPECT_TRUE(*c.pConnected == *AsMediaType(&mt)) << c.name;
            // ConnectionMediaType fills mt with a copy whose format block belongs to the caller,
            // so it is freed before mt is used again.
            FreeMediaType(mt);
            ASSERT_EQ(S_OK, m_pSource->Pin()->ConnectionMediaType(&mt)) << c.name;
            EXPECT_TRUE(*c.pConnected == *AsMediaType(&mt)) << c.name;
            FreeMediaType(mt);
            IPin* pPeer = nullptr;
            ASSERT_EQ(S_OK, pIn->ConnectedTo(&pPeer));
            EXPECT_EQ(static_cast<IPin*>(m_pSource->Pin()), pPeer);
            pPeer->Release();
        }
        m_pSource->Pin()->Disconnect();
        pIn->Disconnect();
        m_pSource->Release();
        // Cleared so that the next MakeSource loses nothing and TearDown does not release this
        // source a second time.
        m_pSource = nullptr;
    }
}

// Without a complete type, the receiving pin's list comes first, unless the
// connecting pin prefers its own.
TEST_F(PinTest, ReceivingPinsTypesComeFirst)
{
    const CMediaType rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16);
    const CMediaType grey = MakeVideoType(MEDIASUBTYPE_RGB8, 16, 16);
    CMediaType foreign = MakeVideoType(MEDIASUBTYPE_RGB24, 640, 480);  // the source refuses it
    struct Case {
        const char* name;
        std::vector<CMediaType> inputOffers;
        bool bMineFirst;
        const CMediaType* pConnected;
    };
    // In the first two cases the lists agree on grey, so only the order decides: grey if the
    // receiver's list leads, rgb24 if the source's does. In the third the source refuses 640 by
    // 480, and its own first entry, rgb24, is used.
    const Case cases[] = {
        {"receiver's list", {grey}, false, &grey},
        {"connector's list first", {grey}, true, &rgb24},
        {"receiver's list refused, then ours", {foreign}, false, &rgb24},
    };
    for (const Case& c : cases) {
        MakeSource({rgb24, grey});
        m_pSource->Pin()->TryMyTypesFirst(c.bMineFirst);
        // Assigned in each pass, because the transform and its input pin live through the whole
        // loop.
        m_pTransform->Input()->m_offered = c.inputOffers;
        ASSERT_EQ(S_OK, ConnectSource(nullptr)) << c.name;
        EXPECT_TRUE(*c.pConnected == m_pTransform->Input()->CurrentMediaType()) << c.name;
        m_pSource->Pin()->Disconnect();
        m_pTransform->Input()->Disconnect();
        m_pSource->Release();
        m_pSource = nullptr;
    }
}

// DecideAllocator: the peer's requirements and allocator, else our own.
TEST_F(PinTest, AllocatorNegotiationAndFallback)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 29, 3);
    // hrGetAllocator is what the input pin answers for its allocator, hrDecide what the source's
    // buffer size decision returns; cbAlignAsked and cDecide are what the source's pin must have
    // recorded.
    struct Case {
        const char* name;
        bool bRequirements;
        ALLOCATOR_PROPERTIES requirements;
        HRESULT hrGetAllocator, hrDecide;
        HRESULT hrConnect;
        long cbAlignAsked;
        int cDecide;
    };
    // The decision is made once per allocator tried. A peer without an allocator costs no extra
    // call, so the count stays 1. When the decision fails for the peer's allocator, the pin's own
    // is tried too, which makes 2, and the second failure becomes the result of Connect.
    const Case cases[] = {
        {"no requirements", false, {}, S_OK, S_OK, S_OK, 1, 1},
        {"alignment 0 becomes 1", true, {0, 0, 0, 0}, S_OK, S_OK, S_OK, 1, 1},
        {"requirements passed on", true, {3, 1000, 16, 8}, S_OK, S_OK, S_OK, 16, 1},
        {"peer has no allocator: our own", false, {}, E_NOTIMPL, S_OK, S_OK, 1, 1},
        {"no allocator will do", false, {}, S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY, 1, 2},
    };
    for (const Case& c : cases) {
        MakeSource({mt});
        CTestInputPin* pIn = m_pTransform->Input();
        pIn->m_bHasRequirements = c.bRequirements;
        pIn->m_requirements = c.requirements;
        pIn->m_hrGetAllocator = c.hrGetAllocator;
        CPushSourcePin* pPin = m_pSource->Pin();
        pPin->m_hrDecideBufferSize = c.hrDecide;
        EXPECT_EQ(c.hrConnect, ConnectSource(&mt)) << c.name;
        // The counter belongs to the pin of a source made in this pass, so it starts afresh for
        // each case.
        EXPECT_EQ(c.cDecide, pPin->m_cDecideBufferSize) << c.name;
        EXPECT_EQ(c.cbAlignAsked, pPin->m_request.cbAlign) << c.name;
        // Without requirements only the alignment has an expected value, so the other three fields
        // are compared just in this case.
        if (c.bRequirements) {
            EXPECT_EQ(c.requirements.cBuffers, pPin->m_request.cBuffers) << c.name;
            EXPECT_EQ(c.requirements.cbBuffer, pPin->m_request.cbBuffer) << c.name;
            EXPECT_EQ(c.requirements.cbPrefix, pPin->m_request.cbPrefix) << c.name;
        }
        if (SUCCEEDED(c.hrConnect)) {
            // The agreed allocator was announced to the input pin.
            pIn->m_hrGetAllocator = S_OK;
            IMemAllocator* pAnnounced = nullptr;
            // In the case where the peer had no allocator, the scripted failure had to be lifted
            // first, or this call would repeat it and not return the announced one.
            ASSERT_EQ(S_OK, pIn->GetAllocator(&pAnnounced)) << c.name;
            EXPECT_EQ(pPin->Allocator(), pAnnounced) << c.name;
            EXPECT_FALSE(pIn->IsReadOnly()) << c.name;
            pAnnounced->Release();
            ALLOCATOR_PROPERTIES props;
            ASSERT_EQ(S_OK, pPin->Allocator()->GetProperties(&props)) << c.name;
            // At 24 bits a row of 29 pixels is 87 bytes, padded to 88 in a bitmap; three rows make
            // 264. The allocator may give larger buffers, hence the comparison with at least that
            // size.
            EXPECT_GE(props.cbBuffer, ImageSize(mt)) << c.name;
        } else {
            EXPECT_FALSE(pPin->IsConnected()) << c.name;
            EXPECT_FALSE(pIn->IsConnected()) << c.name;
            // A connection that fails at the allocator stage is undone completely: no peer on
            // either side and no allocator kept.
            EXPECT_EQ(nullptr, pPin->Allocator()) << c.name;
        }
        pPin->Disconnect();
        pIn->Disconnect();
        // The script on the input pin is undone because the next case uses the same pin.
        pIn->m_bHasRequirements = false;
        pIn->m_hrGetAllocator = S_OK;
        m_pSource->Release();
        m_pSource = nullptr;
    }
}

// Refusals before, during and after a connection. Those with a standing connection must leave it
// alone and give the newcomer, pOther, no connection.
TEST_F(PinTest, ConnectionErrors)
{
    const CMediaType rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16);
    MakeSource({rgb24});
    // A second output pin: a partner of the wrong direction first, and later a rival for the input
    // that is already connected.
    CPushSource* pOther = CreateTestSource({rgb24});
    CTestInputPin* pIn = m_pTransform->Input();

    EXPECT_EQ(E_POINTER, m_pSource->Pin()->Connect(nullptr, &rgb24));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, m_pSource->Pin()->Connect(pOther->Pin(), &rgb24));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, pIn->ReceiveConnection(pIn, &rgb24));
    EXPECT_EQ(E_POINTER, pIn->ReceiveConnection(m_pSource->Pin(), nullptr));
    // A plain structure copy shares the format block with rgb24 and frees nothing. Clearing
    // pbFormat affects the copy alone, while cbFormat still gives the old size.
    AM_MEDIA_TYPE broken = rgb24;  // claims a block it does not have
    broken.pbFormat = nullptr;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, pIn->ReceiveConnection(m_pSource->Pin(), &broken));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, m_pSource->Pin()->Connect(pIn, &broken));

    ASSERT_EQ(S_OK, ConnectSource(&rgb24));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, ConnectSource(&rgb24));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, pIn->ReceiveConnection(pOther->Pin(), &rgb24));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, pOther->Pin()->Connect(pIn, &rgb24));
    EXPECT_FALSE(pOther->Pin()->IsConnected());

    // Disconnecting takes effect once; afterwards the pin reports no peer.
    EXPECT_EQ(S_OK, pIn->Disconnect());
    // S_FALSE says that there was nothing left to break. The source's end is still connected at
    // this point; TearDown disconnects it.
    EXPECT_EQ(S_FALSE, pIn->Disconnect());
    IPin* pPeer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pIn->ConnectedTo(&pPeer));
    EXPECT_EQ(nullptr, pPeer);
    // mt is deliberately not initialised: the failed call itself must clear it, so that a caller
    // who frees it anyway does no harm.
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pIn->ConnectionMediaType(&mt));
    EXPECT_EQ(GUID_NULL, mt.majortype);
    EXPECT_EQ(nullptr, mt.pbFormat);
    // The fixture knows only m_pSource, so the test gives back this source itself, before TearDown
    // counts the objects.
    pOther->Release();
}

// Tries each side active in turn, then a disconnection while active. Paused counts as active: both
// pins want their filter stopped.
TEST_F(PinTest, ConnectingWhileActiveIsRefused)
{
    const CMediaType rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16);
    MakeSource({rgb24});
    ASSERT_EQ(S_OK, m_pSource->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, ConnectSource(&rgb24));
    ASSERT_EQ(S_OK, m_pSource->Stop());
    ASSERT_EQ(S_OK, m_pTransform->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, ConnectSource(&rgb24));  // the receiving pin refuses
    // The receiving pin refused after the source had begun to connect, so the source has to take
    // back its own side.
    EXPECT_FALSE(m_pSource->Pin()->IsConnected());
    ASSERT_EQ(S_OK, m_pTransform->Stop());
    ASSERT_EQ(S_OK, ConnectSource(&rgb24));
    ASSERT_EQ(S_OK, m_pTransform->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pTransform->Input()->Disconnect());
    // Stopped again so that the Disconnect calls in TearDown are accepted.
    ASSERT_EQ(S_OK, m_pTransform->Stop());
}

// Callers of QueryAccept get a plain yes or no: a type check that fails with an error is reported
// as S_FALSE, like an ordinary refusal. Only a null type is an error.
TEST_F(PinTest, QueryAcceptMapsRefusalsToSFalse)
{
    const CMediaType rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16);
    CMediaType rgb565(rgb24);
    rgb565.SetSubtype(&MEDIASUBTYPE_RGB565);
    // A copy of rgb24 with another major type: the format block is still there, so the refusal is
    // due to the type and not to a missing block.
    CMediaType audio(rgb24);
    audio.SetType(&MEDIATYPE_Audio);
    AM_MEDIA_TYPE broken = rgb24;
    broken.pbFormat = nullptr;
    struct Case {
        const char* name;
        const AM_MEDIA_TYPE* pmt;
        HRESULT hr;
    };
    const Case cases[] = {
        {"accepted", &rgb24, S_OK},
        {"refused with S_FALSE", &rgb565, S_FALSE},
        {"refused with E_FAIL", &audio, S_FALSE},
        {"format block missing", &broken, S_FALSE},
        {"no type", nullptr, E_POINTER},
    };
    for (const Case& c : cases) EXPECT_EQ(c.hr, m_pTransform->Input()->QueryAccept(c.pmt)) << c.name;
}

// Only the input is disconnected by the test. The output's type comes from the input, so its
// connection cannot outlive the input's and is broken on both ends.
TEST_F(PinTest, DisconnectingTheInputTakesTheOutputAlong)
{
    IPin* pRendererIn = MakeRendererInput();
    ASSERT_NE(nullptr, pRendererIn);

    MakeSource({MakeVideoType(MEDIASUBTYPE_RGB8, 29, 29)});
    CTestOutputPin* pOut = m_pTransform->Output();
    // The output offers the input's type, and the input has none yet.
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, pOut->Connect(pRendererIn, nullptr));  // nothing to offer yet
    ASSERT_EQ(S_OK, ConnectSource(nullptr));
    ASSERT_EQ(S_OK, pOut->Connect(pRendererIn, nullptr));
    EXPECT_TRUE(pOut->CurrentMediaType() == m_pTransform->Input()->CurrentMediaType());
    ASSERT_NE(nullptr, pOut->Allocator());

    ASSERT_EQ(S_OK, m_pTransform->Input()->Disconnect());
    EXPECT_FALSE(pOut->IsConnected());
    // The allocator was agreed with the peer and goes with the connection.
    EXPECT_EQ(nullptr, pOut->Allocator());
    IPin* pPeer = nullptr;
    // The renderer's pin was told as well; otherwise it would still hold a reference on the
    // output.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pRendererIn->ConnectedTo(&pPeer));
}

TEST_F(PinTest, ReconnectingWhileActiveCommitsAndChangesTypeByReconnection)
{
    IPin* pRendererIn = MakeRendererInput();
    ASSERT_NE(nullptr, pRendererIn);
    IPinConnection* pConnection = nullptr;
    // A precondition of the rest: a peer that answered IPinConnection could be asked to change
    // type without a reconnection.
    ASSERT_FALSE(
        SUCCEEDED(pRendererIn->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&pConnection))));

    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 4);
    MakeSource({mt});
    ASSERT_EQ(S_OK, ConnectSource(&mt));
    ASSERT_EQ(S_OK, m_pTransform->Pause());
    CTestOutputPin* pOut = m_pTransform->Output();
    EXPECT_EQ(VFW_E_NOT_STOPPED, pOut->Connect(pRendererIn, nullptr));
    // Lifts the refusal just seen: with this set, the same Connect is accepted though the filter
    // is paused.
    pOut->SetReconnectWhenActive(true);
    ASSERT_EQ(S_OK, pOut->Connect(pRendererIn, nullptr));
    // Connected while paused: the allocator is committed at once.
    IMediaSample* pSample = nullptr;
    // A memory allocator hands out buffers only when committed. Pause came before the connection
    // and could not commit this one, so Connect must have done it.
    EXPECT_EQ(S_OK, pOut->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0));
    if (pSample) pSample->Release();

    // A peer without IPinConnection gets the new type by reconnection.
    pxv::test::CFakeGraph graph;
    // The graph is a local object. The pin's configuration is cleared at the end of the test,
    // before the graph goes out of scope.
    pOut->SetConfigInfo(&graph, m_pTransform->StopEvent());
    const CMediaType grey = MakeVideoType(MEDIASUBTYPE_RGB8, 16, 4);
    EXPECT_EQ(S_OK, pOut->ChangeMediaType(&grey));
    EXPECT_EQ(1, graph.m_cReconnects);
    // The addresses are compared: the caller's type is passed straight to the graph, not a copy of
    // it.
    EXPECT_EQ(&grey, graph.m_pReconnectType);
    // The fake graph records the request but reconnects nothing, so the old type is still current.
    // ChangeMediaType does not set the new type itself on this path.
    EXPECT_TRUE(mt == pOut->CurrentMediaType());

    ASSERT_EQ(S_OK, m_pTransform->Stop());
    pOut->SetConfigInfo(nullptr, nullptr);
}

// A peer that takes a type change in the stream gets it with the next sample.
TEST_F(PinTest, BlockedActivePinConnectsAgain)
{
    // Uses the flow control block in place of SetReconnectWhenActive. While the block is in force
    // the output may connect and disconnect although its filter is paused.
    IPin* pRendererIn = MakeRendererInput();
    ASSERT_NE(nullptr, pRendererIn);
    CTestOutputPin* pOut = PausedWithSource(MakeVideoType(MEDIASUBTYPE_RGB24, 16, 4));
    EXPECT_EQ(VFW_E_NOT_STOPPED, pOut->Connect(pRendererIn, nullptr));
    // Blocked, the pin may change its connection while active, and the new
    // one is ready to stream at once.
    ASSERT_EQ(S_OK, pOut->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    // With no thread using the pin, the block was in force as soon as Block returned, so Connect
    // needs no wait.
    ASSERT_EQ(S_OK, pOut->Connect(pRendererIn, nullptr));
    IMediaSample* pSample = nullptr;
    EXPECT_EQ(S_OK, pOut->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0));
    if (pSample) pSample->Release();
    // Each end is disconnected separately, and both must be free before the second Connect can
    // succeed.
    EXPECT_EQ(S_OK, pOut->Disconnect());
    EXPECT_EQ(S_OK, pRendererIn->Disconnect());
    EXPECT_EQ(S_OK, pOut->Connect(pRendererIn, nullptr));
    ASSERT_EQ(S_OK, pOut->Block(0, nullptr));
    // Unblocked, it is an active pin again.
    EXPECT_EQ(VFW_E_NOT_STOPPED, pOut->Disconnect());
    // TearDown disconnects this pin, which it would refuse while active and no longer blocked.
    ASSERT_EQ(S_OK, m_pTransform->Stop());
}

// A second transform stands downstream, and its input agrees to a new type while streaming. The
// change therefore needs no graph: the pin switches its type and marks the next sample it
// delivers.
TEST_F(PinTest, ChangeMediaTypeInPlaceGoesWithTheNextSample)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 4);
    const CMediaType grey = MakeVideoType(MEDIASUBTYPE_RGB8, 16, 4);
    MakeSource({mt});
    CTestTransform* pDownstream = CTestTransform::Create();
    // Set before the type change is asked for; it makes this input accept the change in place,
    // unlike the renderer in the tests above.
    pDownstream->Input()->m_bDynamic = true;
    CTestOutputPin* pOut = m_pTransform->Output();
    pxv::test::CFakeGraph graph;
    pOut->SetConfigInfo(&graph, m_pTransform->StopEvent());
    ASSERT_EQ(S_OK, ConnectSource(&mt));
    ASSERT_EQ(S_OK, pOut->Connect(pDownstream->Input(), nullptr));
    // Started from the downstream end up, so that a filter is ready to receive before the one
    // feeding it runs. They are stopped in the opposite order below.
    ASSERT_EQ(S_OK, pDownstream->Pause());
    ASSERT_EQ(S_OK, m_pTransform->Pause());
    ASSERT_EQ(S_OK, m_pSource->Pause());

    ASSERT_EQ(S_OK, pOut->ChangeMediaType(&grey));
    // No reconnection was requested, and the pin already reports the new type before a sample has
    // carried it.
    EXPECT_EQ(0, graph.m_cReconnects);
    EXPECT_TRUE(grey == pOut->CurrentMediaType());
    CTestInputPin* pDownIn = pDownstream->Input();
    // What Push returns is ignored. What counts is what the downstream input recorded on arrival,
    // before its filter's transform fails.
    m_pSource->Pin()->Push(1);  // the downstream filter has no output: its transform fails
    ASSERT_EQ(1, pDownIn->m_cReceived);
    EXPECT_TRUE(pDownIn->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    EXPECT_TRUE(grey == pDownIn->m_receivedType);
    m_pSource->Pin()->Push(1, 1);
    ASSERT_EQ(2, pDownIn->m_cReceived);
    // The mark goes with one sample only: the second arrives without it, although the new type
    // stays in force.
    EXPECT_FALSE(pDownIn->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED);

    m_pSource->Stop();
    m_pTransform->Stop();
    pDownstream->Stop();
    // pDownstream is unknown to the fixture, so the test breaks this connection itself. Otherwise
    // the Release below would not reach 0.
    pOut->Disconnect();
    pDownIn->Disconnect();
    pOut->SetConfigInfo(nullptr, nullptr);
    EXPECT_EQ(0u, pDownstream->Release());
}

// Traces the clock's references through SetSyncSource and GetSyncSource, and shows that stream
// time is the clock's time less the start time given to Run.
TEST_F(PinTest, ClockIsHeldAndGivesStreamTime)
{
    IReferenceClock* pClock = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     reinterpret_cast<void**>(&pClock)));
    REFERENCE_TIME t = 0;
    // Without a clock there is no time to measure, and the call says so rather than giving 0.
    EXPECT_EQ(VFW_E_NO_CLOCK, m_pTransform->StreamTime(t));
    EXPECT_EQ(S_OK, m_pTransform->SetSyncSource(pClock));
    const ULONG cRefs = pClock->AddRef();
    EXPECT_EQ(3u, cRefs);  // ours, the filter's, this one
    pClock->Release();
    IReferenceClock* pGiven = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->GetSyncSource(&pGiven));
    EXPECT_EQ(pClock, pGiven);
    pGiven->Release();
    REFERENCE_TIME now = 0;
    ASSERT_EQ(S_OK, pClock->GetTime(&now));
    // The start time is the clock's present reading, so the stream time taken next is a small
    // value that cannot be negative.
    ASSERT_EQ(S_OK, m_pTransform->Run(now));
    EXPECT_EQ(S_OK, m_pTransform->StreamTime(t));
    EXPECT_GE(t, 0);
    ASSERT_EQ(S_OK, m_pTransform->Stop());
    EXPECT_EQ(S_OK, m_pTransform->SetSyncSource(nullptr));
    // Having no clock is a valid state: the call gives S_OK and a null pointer, not an error.
    ASSERT_EQ(S_OK, m_pTransform->GetSyncSource(&pGiven));
    EXPECT_EQ(nullptr, pGiven);
    // The filter gave up its reference when the clock was set to null, so the test's is the last.
    EXPECT_EQ(0u, pClock->Release());
    EXPECT_EQ(E_POINTER, m_pTransform->GetSyncSource(nullptr));
}

// --- receiving -------------------------------------------------------------------------

// An IMediaSample without IMediaSample2, over a real sample: the pin must
// read its properties query by query.
class CPlainSample : public IMediaSample {
public:
    // Holds a reference on the real sample, so its buffer stays out of the allocator's free list
    // as long as this wrapper lives.
    explicit CPlainSample(IMediaSample* pSample) : m_pSample(pSample) { m_pSample->AddRef(); }
    ~CPlainSample() { m_pSample->Release(); }
    // IMediaSample2 is refused here, which sends the pin to the single calls below. The result is
    // given without counting, as the object lives on the stack.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: nothing is deleted through Release, and the wrapper's life ends with its
    // scope. A pointer to it must not be kept longer.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** pp) override { return m_pSample->GetPointer(pp); }
    STDMETHODIMP_(LONG) GetSize() override { return m_pSample->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return m_pSample->GetTime(s, e); }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return m_pSample->SetTime(s, e); }
    STDMETHODIMP IsSyncPoint() override { return m_pSample->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return m_pSample->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return m_pSample->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return m_pSample->SetPreroll(b); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_pSample->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(LONG l) override { return m_pSample->SetActualDataLength(l); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppmt) override { return m_pSample->GetMediaType(ppmt); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pmt) override { return m_pSample->SetMediaType(pmt); }
    STDMETHODIMP IsDiscontinuity() override { return m_pSample->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return m_pSample->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override { return m_pSample->GetMediaTime(s, e); }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override { return m_pSample->SetMediaTime(s, e); }

private:
    IMediaSample* m_pSample;
};

// The input pin of a paused pass-through whose output is unconnected, fed
// samples of the system's memory allocator.
class ReceiveTest : public PinTest {
protected:
    // The pin must be connected to receive, so the source is joined first. The samples come from
    // an allocator of the test's own, not from the one agreed with the source.
    void SetUp() override
    {
        PinTest::SetUp();
        MakeSource({m_type});
        ASSERT_EQ(S_OK, ConnectSource(&m_type));
        ASSERT_EQ(S_OK, CreateMemoryAllocator(&m_pAllocator));
        // Two buffers of one image each, alignment 1, no prefix. For 29 by 4 pixels at 24 bits a
        // row is padded from 87 to 88 bytes, which gives 352.
        ALLOCATOR_PROPERTIES props = {2, ImageSize(m_type), 1, 0};
        ALLOCATOR_PROPERTIES actual;
        ASSERT_EQ(S_OK, m_pAllocator->SetProperties(&props, &actual));
        // GetBuffer fails on an allocator that has not been committed.
        ASSERT_EQ(S_OK, m_pAllocator->Commit());
    }
    void TearDown() override
    {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        // The filter is stopped before the base class disconnects the pins, since an active pin
        // refuses to disconnect.
        m_pTransform->Stop();
        PinTest::TearDown();
    }
    // The caller owns the returned reference. With flags 0 GetBuffer waits for a free buffer, so a
    // test that keeps both samples and asks for a third would hang.
    IMediaSample* NewSample()
    {
        IMediaSample* pSample = nullptr;
        EXPECT_EQ(S_OK, m_pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0));
        return pSample;
    }

    const CMediaType m_type = MakeVideoType(MEDIASUBTYPE_RGB24, 29, 4);
    IMemAllocator* m_pAllocator = nullptr;
};

// Walks one pin through its states in turn: stopped, flushing, failed, streaming, stopped during a
// flush, and unconnected. The order of the checks decides which result is seen, and one sample
// serves for all of them.
TEST_F(ReceiveTest, CheckStreamingOrder)
{
    CTestInputPin* pIn = m_pTransform->Input();
    IMediaSample* pSample = NewSample();
    EXPECT_EQ(E_POINTER, pIn->Receive(nullptr));
    EXPECT_EQ(VFW_E_WRONG_STATE, pIn->Receive(pSample));  // stopped
    EXPECT_EQ(VFW_E_WRONG_STATE, pIn->EndOfStream());
    ASSERT_EQ(S_OK, m_pTransform->Pause());

    EXPECT_EQ(S_OK, pIn->BeginFlush());
    EXPECT_TRUE(pIn->IsFlushing());
    EXPECT_EQ(S_FALSE, pIn->Receive(pSample));
    EXPECT_EQ(S_FALSE, pIn->EndOfStream());
    // m_cReceived counts the samples that passed the checks, so the refused ones leave it at 0.
    EXPECT_EQ(0, pIn->m_cReceived);
    EXPECT_EQ(S_OK, pIn->EndFlush());
    EXPECT_FALSE(pIn->IsFlushing());

    // A stream that ends in an error refuses samples until it is reset.
    AM_MEDIA_TYPE* pRefused = CreateMediaType(&m_type);
    pRefused->subtype = MEDIASUBTYPE_RGB565;
    // The sample stores its own copy of the type, so the original can be deleted straight away.
    ASSERT_EQ(S_OK, pSample->SetMediaType(pRefused));
    DeleteMediaType(pRefused);
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, pIn->Receive(pSample));
    EXPECT_EQ(0, pIn->m_cReceived);
    pSample->SetMediaType(nullptr);
    // The sample is acceptable again now that its type is gone. The refusal comes from the error
    // the pin remembers.
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, pIn->Receive(pSample));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, pIn->EndOfStream());
    EXPECT_EQ(S_OK, pIn->BeginFlush());
    EXPECT_EQ(S_OK, pIn->EndFlush());         // ends the error too
    EXPECT_EQ(S_OK, pIn->ReceiveCanBlock());  // an unconnected output may block
    // The sample passes the pin's checks and then fails in the transform, whose output is
    // unconnected. Success cannot be expected, only that the remembered error is gone; the count
    // of 1 shows that the sample got through.
    EXPECT_NE(VFW_E_RUNTIME_ERROR, pIn->Receive(pSample));
    EXPECT_EQ(1, pIn->m_cReceived);

    // Deactivation clears both flags.
    pIn->BeginFlush();
    // The flush was begun and not ended, so it is Stop that has to clear the flag.
    ASSERT_EQ(S_OK, m_pTransform->Stop());
    EXPECT_FALSE(pIn->IsFlushing());

    m_pSource->Pin()->Disconnect();
    pIn->Disconnect();
    // The filter is stopped and the pin unconnected at the same time; this result shows that the
    // connection is checked first.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pIn->Receive(pSample));
    pSample->Release();
}

// Sends each sample twice, once as it is and once behind CPlainSample. The pin must build the same
// properties from IMediaSample2 in one call as from the single queries.
TEST_F(ReceiveTest, SamplePropertiesComeFromEitherInterface)
{
    CTestInputPin* pIn = m_pTransform->Input();
    ASSERT_EQ(S_OK, m_pTransform->Pause());
    const CMediaType accepted = MakeVideoType(MEDIASUBTYPE_RGB8, 29, 4);
    // The switches set on the sample, and the flags the pin must derive from them.
    struct Case {
        const char* name;
        bool bStop, bSync, bPreroll, bDiscontinuity, bType;
        DWORD flags;
    };
    const Case cases[] = {
        {"times and sync point", true, true, false, false, false,
         AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT},
        {"start time only, preroll", false, false, true, false, false,
         AM_SAMPLE_TIMEVALID | AM_SAMPLE_PREROLL},
        {"discontinuity and a type change", true, false, false, true, true,
         AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED},
    };
    for (const Case& c : cases) {
        for (bool bPlain : {false, true}) {
            IMediaSample* pSample = NewSample();
            REFERENCE_TIME tStart = 1234;
            REFERENCE_TIME tStop = 5678;
            // A null stop time leaves the sample with a start only. The pin then reports TIMEVALID
            // without STOPVALID, and tStop is not compared.
            pSample->SetTime(&tStart, c.bStop ? &tStop : nullptr);
            pSample->SetSyncPoint(c.bSync);
            pSample->SetPreroll(c.bPreroll);
            pSample->SetDiscontinuity(c.bDiscontinuity);
            if (c.bType) pSample->SetMediaType(const_cast<CMediaType*>(&accepted));
            // Less than the buffer's 352 bytes, so that the actual length and the buffer size
            // cannot be mistaken for each other.
            pSample->SetActualDataLength(100);
            BYTE* pData = nullptr;
            pSample->GetPointer(&pData);

            CPlainSample plain(pSample);
            IMediaSample* pGiven = bPlain ? static_cast<IMediaSample*>(&plain) : pSample;
            pIn->Receive(pGiven);  // the unconnected output makes the transform fail
            // A reference to the pin's own record of the last sample, which the next Receive
            // overwrites, so it is read within this pass.
            const AM_SAMPLE2_PROPERTIES& props = *pIn->SampleProps();
            const std::string name = std::string(c.name) + (bPlain ? " (IMediaSample)" : " (IMediaSample2)");
            EXPECT_EQ(c.flags, props.dwSampleFlags) << name;
            EXPECT_EQ(1234, props.tStart) << name;
            if (c.bStop) {
                EXPECT_EQ(5678, props.tStop) << name;
            }
            EXPECT_EQ(100, props.lActual) << name;
            EXPECT_EQ(pData, props.pbBuffer) << name;
            EXPECT_EQ(pSample->GetSize(), props.cbBuffer) << name;
            EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), props.dwStreamId) << name;
            // Fatal on a mismatch, because the comparison below would otherwise follow a null
            // pointer.
            ASSERT_EQ(c.bType, props.pMediaType != nullptr) << name;
            if (c.bType) {
                EXPECT_TRUE(accepted == *AsMediaType(props.pMediaType)) << name;
            }
            // The wrapper still holds its reference here, so the buffer becomes free at the end of
            // this pass, when plain is destroyed.
            pSample->Release();
        }
    }
    // Three cases, each in two forms: the failing transform did not stop any of the six from being
    // counted.
    EXPECT_EQ(6, pIn->m_cReceived);
}

// The pin keeps one allocator: GetAllocator returns the current one each time with a new
// reference, and NotifyAllocator replaces it along with the read-only flag.
TEST_F(ReceiveTest, AllocatorSlot)
{
    CTestInputPin* pIn = m_pTransform->Input();
    IMemAllocator* pGiven = nullptr;
    ASSERT_EQ(S_OK, pIn->GetAllocator(&pGiven));  // the one agreed with the source
    ASSERT_NE(nullptr, pGiven);
    IMemAllocator* pAgain = nullptr;
    ASSERT_EQ(S_OK, pIn->GetAllocator(&pAgain));
    EXPECT_EQ(pGiven, pAgain);
    pAgain->Release();
    EXPECT_EQ(E_POINTER, pIn->NotifyAllocator(nullptr, FALSE));
    // TRUE announces that the buffers are read-only. The earlier allocator stays valid for the
    // test through pGiven.
    EXPECT_EQ(S_OK, pIn->NotifyAllocator(m_pAllocator, TRUE));
    EXPECT_TRUE(pIn->IsReadOnly());
    ASSERT_EQ(S_OK, pIn->GetAllocator(&pAgain));
    EXPECT_EQ(m_pAllocator, pAgain);
    pAgain->Release();
    pGiven->Release();
    ALLOCATOR_PROPERTIES props;
    EXPECT_EQ(E_NOTIMPL, pIn->GetAllocatorRequirements(&props));
    EXPECT_EQ(E_POINTER, pIn->GetAllocator(nullptr));
    EXPECT_EQ(E_POINTER, pIn->ReceiveMultiple(nullptr, 1, nullptr));
    long cDone = 7;
    // An empty batch succeeds even without an array, and the count is set to 0 from the preset 7.
    // The null array was an error above because one sample was announced.
    EXPECT_EQ(S_OK, pIn->ReceiveMultiple(nullptr, 0, &cDone));
    EXPECT_EQ(0, cDone);
}

}  // namespace
