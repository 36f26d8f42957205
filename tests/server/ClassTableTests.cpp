// The module's own class table, linked in: every object it makes counts in
// the module's active-object count for exactly its life, pins included.
#include <gtest/gtest.h>

#include <strmif.h>

#include "ClassFactory.h"
#include "PXVGuids.h"
#include "ServerTestSupport.h"

namespace {

// Looks a class up in the table linked into the test. The check is non-fatal because a fatal gtest
// assertion needs a void function, so after a failure the result is empty and callers test it
// before use.
CComRef<IClassFactory> TableFactory(REFCLSID clsid)
{
    CComRef<IClassFactory> pFactory;
    EXPECT_EQ(S_OK, GetClassObjectFromTable(g_Templates, g_cTemplates, clsid, IID_IClassFactory,
                                            pFactory.ReleaseAndGetVoid()));
    return pFactory;
}

TEST(ClassTableTest, AFilterAndItsPinsAreCountedForTheirLifeOnly)
{
    // Declared first and so destroyed last: COM stays initialized until the smart pointers below
    // have released their objects.
    CComInit com;
    const LONG cBefore = CBaseObject::ObjectsActive();
    CComRef<IClassFactory> pFactory = TableFactory(CLSID_PXVZizUzo);
    ASSERT_TRUE(pFactory);
    EXPECT_EQ(cBefore + 1, CBaseObject::ObjectsActive()) << "the class object";

    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.ReleaseAndGetVoid()));
    pFactory.Reset();
    EXPECT_EQ(cBefore + 1, CBaseObject::ObjectsActive()) << "the filter alone";

    CComRef<IPin> pInput;
    ASSERT_EQ(S_OK, pFilter->FindPin(L"XForm In", pInput.ReleaseAndGetAddressOf()));
    // The count goes from +1 to +3 in one call: the filter has no pins until one is asked for, and
    // then both are made together.
    EXPECT_EQ(cBefore + 3, CBaseObject::ObjectsActive()) << "the filter and both its pins";
    pFilter.Reset();
    EXPECT_EQ(cBefore + 3, CBaseObject::ObjectsActive()) << "a pin holds its filter";
    pInput.Reset();
    // Releasing the one pin held here ends all three objects, the filter and the other pin
    // included.
    EXPECT_EQ(cBefore, CBaseObject::ObjectsActive());
    EXPECT_EQ(S_OK, CanUnloadModule());
}

TEST(ClassTableTest, ThePagesArePropertyPagesCountedForTheirLife)
{
    const LONG cBefore = CBaseObject::ObjectsActive();
    for (const CLSID* pClsid : {&CLSID_ZizUzoPropertyPage, &CLSID_AboutPropertyPage}) {
        // Declared outside the inner block so that the page outlives its class object; the +1
        // below is then the page alone.
        CComRef<IUnknown> pPage;
        {
            CComRef<IClassFactory> pFactory = TableFactory(*pClsid);
            ASSERT_TRUE(pFactory);
            ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, pPage.ReleaseAndGetVoid()));
        }
        EXPECT_EQ(cBefore + 1, CBaseObject::ObjectsActive());
        CComRef<IPropertyPage> pPropertyPage;
        EXPECT_EQ(S_OK, pPage->QueryInterface(IID_IPropertyPage, pPropertyPage.ReleaseAndGetVoid()));
        // The second pointer adds a reference, not an object, so the active count stays the same.
        EXPECT_EQ(cBefore + 1, CBaseObject::ObjectsActive()) << "one object, two interfaces";
    }
    EXPECT_EQ(cBefore, CBaseObject::ObjectsActive());
}

}  // namespace
