#pragma once
// Sets the process's local time zone (TZ) for a scope and restores it. POSIX
// zone strings such as "CST-8" need no zone database.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace norvane::test {

class LocalZone {
public:
    explicit LocalZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        Set(zone);
    }
    ~LocalZone()
    {
        if (m_old)
            Set(m_old->c_str());
        else
            Unset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    static void Set(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    static void Unset()
    {
        ::unsetenv("TZ");
        ::tzset();
    }

    std::optional<std::string> m_old;
};

}  // namespace norvane::test
