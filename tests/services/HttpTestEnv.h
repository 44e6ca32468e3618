#pragma once
// Shared set-up of the HTTP tests: a private data directory, no proxy
// between the client and the local servers, short time-outs.

#include "services/HttpClient.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "tests/fixtures/RecordingHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace norvane::test {

// A port on 127.0.0.1 that nobody listens on (bound, then released).
inline uint16_t RefusingPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}


class HttpTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/norvane-http-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        setenv("APPDATA", m_root.c_str(), 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        HttpGlobalInit();
        HttpTimeouts t;
        t.connect = 5;
        t.lowSpeedTime = 2;
        t.total = 20;
        SetHttpTimeouts(t);
        m_dataDir = GetDataDir();
    }
    void TearDown() override
    {
        SetHttpTimeouts(HttpTimeouts{});
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::string m_root;
    std::string m_dataDir;
};

// The version and statistics clients against a recording agent host, with
// the run log in the test's data folder.
class AgentHostTestBase : public HttpTestBase {
protected:
    void SetUp() override
    {
        HttpTestBase::SetUp();
        ASSERT_TRUE(m_server.IsRunning());
        Logger::Instance().Open(m_dataDir + "log.txt");
        m_settings.agentHost = m_server.Host();
        m_settings.agentPort = m_server.Port();
        m_settings.agentCredential = "norvane:agentpass";
    }
    void TearDown() override
    {
        Logger::Instance().Close();
        HttpTestBase::TearDown();
    }

    ServiceEndpoints Endpoints() const { return ServiceEndpoints(m_settings); }
    std::string Log() const { return ReadFile(m_dataDir + "log.txt"); }

    RecordingHttpServer m_server;
    Settings m_settings;
};

}  // namespace norvane::test
