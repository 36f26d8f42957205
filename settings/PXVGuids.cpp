// The one definition of each identifier of PXVGuids.h. The interface
// header that widl generates declares the IDL's identifiers too, but its
// own definition file is not compiled: the values live here once.
#include <windows.h>
#include <initguid.h>

#include "PXVGuids.h"
