#pragma once
// Helpers shared by the Uninstaller tests: temporary folders, environment,
// a dummy notifier process and an uninstall script that leaves a marker.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include "uninstaller/Uninstall.h"

namespace uninstaller_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "norvane-uninst-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        m_path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        // Undo read-only modes first so the cleanup itself cannot fail.
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Sets or clears environment variables and puts the old values back.
class EnvGuard {
public:
    ~EnvGuard()
    {
        for (const auto& [name, old] : m_saved) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Places with no notifier running (an empty process list under tmp) and no
// installed uninstall script.
inline norvane::uninstaller::UninstallPlaces PlacesWithoutInstall(const fs::path& tmp)
{
    fs::create_directories(tmp / "fakeproc");
    norvane::uninstaller::UninstallPlaces places;
    places.procRoot = (tmp / "fakeproc").string();
    places.installDir = QString::fromStdString((tmp / "no-install").string());
    return places;
}

inline void WriteFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Quotes a path for the test scripts, which run under /bin/sh.
inline std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// An executable uninstall script in dir that writes "ran <cwd>" to marker.
inline fs::path WriteUninstallScript(const fs::path& dir, const fs::path& marker, bool executable = true)
{
    fs::path script = dir / "uninstaller.sh";
    WriteFile(script, "#!/bin/sh\nprintf 'ran %s' \"$(pwd)\" > " + ShellQuote(marker.string()) + ".tmp && mv " +
                          ShellQuote(marker.string()) + ".tmp " + ShellQuote(marker.string()) + "\n");
    fs::permissions(script, executable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write),
                    fs::perm_options::replace);
    return script;
}

// Waits for a detached process to leave its marker.
inline bool WaitForFile(const fs::path& file)
{
    for (int i = 0; i < 1500; ++i) {
        if (fs::exists(file))
            return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A harmless program (a copy of sleep) running under the given file name.
class DummyProcess {
public:
    DummyProcess(const fs::path& dir, const std::string& exeName)
    {
        fs::path exe = dir / exeName;
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all, fs::perm_options::replace);
        m_process = std::make_unique<QProcess>();
        m_process->start(QString::fromStdString(exe.string()), {QStringLiteral("120")});
        m_started = m_process->waitForStarted(30000);
    }
    ~DummyProcess()
    {
        if (m_started) {
            m_process->kill();
            m_process->waitForFinished(30000);
        }
    }
    bool started() const { return m_started; }
    int pid() const { return static_cast<int>(m_process->processId()); }

private:
    std::unique_ptr<QProcess> m_process;
    bool m_started = false;
};

}  // namespace uninstaller_test
