// The display name of the object a page is connected to, as the pages keep
// it: ANSI text of the system code page in a 260-byte buffer.
#pragma once

#include <windows.h>

#include "HelpLookup.h"

// Asks pObject for IPXMFilterName and its name. S_OK with the name in
// szName (at most 259 characters, cut at a character boundary); otherwise
// the failure, with szName untouched.
HRESULT GetFilterDisplayName(IUnknown* pObject, char (&szName)[help::kTextBytes]);
