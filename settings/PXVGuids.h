// The class, interface and library identifiers of the VOXA Video Edge
// Enhance Filter. Chosen once; registered graphs, scripts and the type
// library depend on them, so they never change. PXVEgHnc.idl carries the
// same values for the type library (a test compares the two).
//
// | name                      | GUID                                   |
// | LIBID_PXVEgHncLib         | 3DBF6ED4-6D2F-43E6-A805-30FC401CF786   |
// | IID_IPXVZizUzo            | A6478343-C402-418F-AE7E-BE9936B0417A   |
// | IID_IPXMCommon1           | C248A76D-1C6A-48B2-97A8-4A9352EBB388   |
// | IID_IPXMCommon            | D28455BC-4359-45AC-B02F-BE4DD5E85379   |
// | IID_IPXMFilterName        | 4D5FAE18-E7F5-401C-BDE4-9AB90C143898   |
// | CLSID_PXVZizUzo (filter)  | C7E09E87-CDBB-45B9-A5C1-76B4B28817AC   |
// | CLSID_ZizUzoPropertyPage  | 2067BD4B-5ADC-4DF6-9FFD-B38DD3BEBCA4   |
// | CLSID_AboutPropertyPage   | 4FC7B236-E55C-49D0-AB94-D2C12DE685C5   |
//
// CLSID_PXVZizUzo is the filter's CLSID and the type library's coclass.
// Include this header anywhere; PXVGuids.cpp defines the values once.
#pragma once

#include <windows.h>
#include <guiddef.h>

// {3DBF6ED4-6D2F-43E6-A805-30FC401CF786}
DEFINE_GUID(LIBID_PXVEgHncLib, 0x3dbf6ed4, 0x6d2f, 0x43e6, 0xa8, 0x05, 0x30, 0xfc, 0x40, 0x1c, 0xf7, 0x86);
// {A6478343-C402-418F-AE7E-BE9936B0417A}
DEFINE_GUID(IID_IPXVZizUzo, 0xa6478343, 0xc402, 0x418f, 0xae, 0x7e, 0xbe, 0x99, 0x36, 0xb0, 0x41, 0x7a);
// {C248A76D-1C6A-48B2-97A8-4A9352EBB388}
DEFINE_GUID(IID_IPXMCommon1, 0xc248a76d, 0x1c6a, 0x48b2, 0x97, 0xa8, 0x4a, 0x93, 0x52, 0xeb, 0xb3, 0x88);
// {D28455BC-4359-45AC-B02F-BE4DD5E85379}
DEFINE_GUID(IID_IPXMCommon, 0xd28455bc, 0x4359, 0x45ac, 0xb0, 0x2f, 0xbe, 0x4d, 0xd5, 0xe8, 0x53, 0x79);
// {4D5FAE18-E7F5-401C-BDE4-9AB90C143898}
DEFINE_GUID(IID_IPXMFilterName, 0x4d5fae18, 0xe7f5, 0x401c, 0xbd, 0xe4, 0x9a, 0xb9, 0x0c, 0x14, 0x38, 0x98);
// {C7E09E87-CDBB-45B9-A5C1-76B4B28817AC}
DEFINE_GUID(CLSID_PXVZizUzo, 0xc7e09e87, 0xcdbb, 0x45b9, 0xa5, 0xc1, 0x76, 0xb4, 0xb2, 0x88, 0x17, 0xac);
// {2067BD4B-5ADC-4DF6-9FFD-B38DD3BEBCA4}
DEFINE_GUID(CLSID_ZizUzoPropertyPage, 0x2067bd4b, 0x5adc, 0x4df6, 0x9f, 0xfd, 0xb3, 0x8d, 0xd3, 0xbe, 0xbc,
            0xa4);
// {4FC7B236-E55C-49D0-AB94-D2C12DE685C5}
DEFINE_GUID(CLSID_AboutPropertyPage, 0x4fc7b236, 0xe55c, 0x49d0, 0xab, 0x94, 0xd2, 0xc1, 0x2d, 0xe6, 0x85,
            0xc5);
