// The module's class table: the filter and its two property pages, with the
// filter's registration record.
#include "streams.h"

#include "AboutPropertyPage.h"
#include "ClassFactory.h"
#include "PXVGuids.h"
#include "ZizUzoDisplayName.h"
#include "ZizUzoFilter.h"
#include "ZizUzoPropertyPage.h"

namespace {

// Both pins take video of any subtype. The registered pin names differ from
// the pins' own names ("XForm In", "XForm Out"): those are what graphs show,
// these what the filter mapper matches.
constexpr AMOVIESETUP_MEDIATYPE sudPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

WCHAR g_wszInputPin[] = L"Input";
WCHAR g_wszOutputPin[] = L"Output";

constexpr AMOVIESETUP_PIN sudPins[] = {
    {g_wszInputPin, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", 1, &sudPinTypes},
    {g_wszOutputPin, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, &sudPinTypes},
};

// MERIT_DO_NOT_USE: the graph builder never inserts the filter on its own;
// applications add it.
constexpr AMOVIESETUP_FILTER sudZizUzo = {&CLSID_PXVZizUzo, kZizUzoDisplayName, MERIT_DO_NOT_USE, 2, sudPins};

}  // namespace

constexpr CFactoryTemplate g_Templates[] = {
    {kZizUzoDisplayName, &CLSID_PXVZizUzo, CZizUzoFilter::CreateInstance, nullptr, &sudZizUzo},
    {L"" PXV_ZIZUZO_DISPLAY_NAME " Property Page", &CLSID_ZizUzoPropertyPage,
     CZizUzoPropertyPage::CreateInstance, nullptr, nullptr},
    {L"About " PXV_ZIZUZO_DISPLAY_NAME, &CLSID_AboutPropertyPage, CAboutPropertyPage::CreateInstance, nullptr,
     nullptr},
};
constexpr int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
