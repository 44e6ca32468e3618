#pragma once
// libcurl, loaded while requests need it. The notifier makes a handful of
// requests at sign-in and when the user asks for something; between them it
// sits in the tray for hours, and libcurl with the libraries it pulls in
// (GnuTLS, Kerberos, LDAP, SSH, IDN, ...) would stay mapped all that time.

#include <curl/curl.h>

namespace norvane {

// The calls the HTTP client makes, resolved from the loaded library.
struct CurlApi {
    CURLcode (*global_init)(long flags);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* line);
    void (*slist_free_all)(curl_slist* list);
};

// Keeps libcurl loaded and initialised while it lives (loading it when
// needed). False when the library cannot be loaded: then nothing is sent.
class CurlLease {
public:
    CurlLease();
    ~CurlLease();
    CurlLease(const CurlLease&) = delete;
    CurlLease& operator=(const CurlLease&) = delete;

    explicit operator bool() const { return m_api != nullptr; }
    const CurlApi& operator*() const { return *m_api; }
    const CurlApi* operator->() const { return m_api; }

private:
    const CurlApi* m_api;
};

// The calls of the loaded library: for a thread that holds a lease.
const CurlApi& Curl();

// After a transfer that ended while a host name was still being looked up:
// libcurl's look-up thread may outlive the transfer, so the library stays
// loaded for good.
void CurlKeepLoaded();

// Unloads libcurl when no lease holds it (and nothing keeps it). True when
// it is not loaded afterwards.
bool CurlUnloadIdle();

}  // namespace norvane
