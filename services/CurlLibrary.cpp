/*
 * Loads libcurl on demand and counts its users so that it can be unloaded when idle. CurlLease
 * loads the library under the mutex on first use and holds a count while it lives. Curl() hands
 * the resolved calls to lease holders without locking. CurlUnloadIdle cleans up and closes the
 * library only when no lease is alive and CurlKeepLoaded was never called.
 */
#include "services/CurlLibrary.h"

#include "support/Log.h"
#include "support/SharedLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace norvane {

namespace {

struct Loaded {
    std::mutex mutex;
    void* handle = nullptr;
    CurlApi api{};
    int leases = 0;
    bool keep = false;
    bool failed = false;  // logged once
};

Loaded& TheLibrary()
{
    // Never deleted, so the state outlives static destruction while other threads may still hold
    // leases.
    static Loaded* loaded = new Loaded();  // used by requests on any thread until exit
    return *loaded;
}

bool Load(Loaded& l)
{
    // RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than in
    // the middle of a request.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (!l.failed)
            WriteLogPair("http library not loaded", ::dlerror());
        l.failed = true;
        return false;
    }
    CurlApi api{};
    const bool all = ResolveSymbol(handle, "curl_global_init", api.global_init) &&
                     ResolveSymbol(handle, "curl_global_cleanup", api.global_cleanup) &&
                     ResolveSymbol(handle, "curl_easy_init", api.easy_init) &&
                     ResolveSymbol(handle, "curl_easy_cleanup", api.easy_cleanup) &&
                     ResolveSymbol(handle, "curl_easy_setopt", api.easy_setopt) &&
                     ResolveSymbol(handle, "curl_easy_perform", api.easy_perform) &&
                     ResolveSymbol(handle, "curl_easy_getinfo", api.easy_getinfo) &&
                     ResolveSymbol(handle, "curl_easy_strerror", api.easy_strerror) &&
                     ResolveSymbol(handle, "curl_slist_append", api.slist_append) &&
                     ResolveSymbol(handle, "curl_slist_free_all", api.slist_free_all);
    // global_init runs only when all ten symbols resolved; on any failure the handle is closed and
    // l.handle stays null, so the next lease tries to load again.
    if (!all || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        if (!l.failed)
            WriteLog("http library not usable");
        l.failed = true;
        ::dlclose(handle);
        return false;
    }
    l.handle = handle;
    l.api = api;
    return true;
}

}  // namespace

CurlLease::CurlLease() : m_api(nullptr)
{
    Loaded& l = TheLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    // A failed load leaves m_api null and the count untouched, so the destructor then does
    // nothing.
    if (!l.handle && !Load(l))
        return;
    ++l.leases;
    m_api = &l.api;
}

CurlLease::~CurlLease()
{
    if (!m_api)
        return;
    Loaded& l = TheLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    --l.leases;
}

const CurlApi& Curl()
{
    return TheLibrary().api;
}

void CurlKeepLoaded()
{
    Loaded& l = TheLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.keep = true;
}

bool CurlUnloadIdle()
{
    Loaded& l = TheLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (!l.handle)
        return true;
    if (l.leases > 0 || l.keep)
        return false;
    l.api.global_cleanup();
    ::dlclose(l.handle);
    l.handle = nullptr;
    // Zeroing the table leaves no pointers into the closed library.
    l.api = CurlApi{};
    return true;
}

}  // namespace norvane
