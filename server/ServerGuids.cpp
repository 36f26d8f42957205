// The one definition of the identifiers of ServerGuids.h.
#include <windows.h>
#include <initguid.h>

#include "ServerGuids.h"
