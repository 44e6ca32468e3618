#pragma once
// Shared pieces of the demo tests: a private data directory and a plain
// GET of a URL the services handed out.

#include "services/HttpClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace norvane::test {

// "http://host:port/path?query" fetched with its status and body.
struct Fetched {
    int status = 0;
    std::string body;
};
inline Fetched FetchUrl(const std::string& url)
{
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return {};
    size_t slash = url.find('/', scheme.size());
    std::string hostPort = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    httplib::Client client("http://" + hostPort);
    auto res = client.Get(target.c_str());
    return res ? Fetched{res->status, res->body} : Fetched{};
}

class TempDataDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/norvane-demo-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        setenv("APPDATA", m_root.c_str(), 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
        HttpGlobalInit();
        HttpTimeouts t;
        t.connect = 5;
        t.lowSpeedTime = 5;
        t.total = 30;
        SetHttpTimeouts(t);
    }
    void TearDown() override
    {
        // A mail server that just stopped may still be closing its files.
        for (int attempt = 0; attempt < 20 && std::filesystem::exists(m_root); ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(m_root, ec);
            if (std::filesystem::exists(m_root)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::string m_root;
};

}  // namespace norvane::test
