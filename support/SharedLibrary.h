#pragma once
// Libraries opened at run time (dlopen) rather than linked: their
// functions are looked up by name into typed pointers.

#include <dlfcn.h>

namespace norvane {

// Sets `into` to the function `name` of the library `handle`; false when
// the library has no such symbol.
template <class F>
bool ResolveSymbol(void* handle, const char* name, F& into)
{
    into = reinterpret_cast<F>(::dlsym(handle, name));
    return into != nullptr;
}

}  // namespace norvane
