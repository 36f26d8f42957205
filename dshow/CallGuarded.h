// The catch-all guard of a COM method: no exception may cross an interface,
// so a body that can throw runs inside it and an exception becomes a result.
#pragma once

#include <windows.h>

#include <new>

// Runs body, which returns an HRESULT, and gives its result; an exception
// gives hrOutOfMemory for std::bad_alloc and hrOther for anything else.
template <class Body>
HRESULT CallGuarded(Body&& body, HRESULT hrOutOfMemory, HRESULT hrOther) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return hrOutOfMemory;
    } catch (...) {
        return hrOther;
    }
}
