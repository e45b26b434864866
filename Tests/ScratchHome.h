/*
 * Each test gets an empty folder tree of its own under the system's temporary folder, with HOME
 * pointing into it, so that start-up code finds its home there. SetUp builds the tree and passes
 * each variable through Keep, which remembers the old value before it sets the new one. TearDown
 * moves out of the tree before deleting it and puts the variables back.
 */
#pragma once
// A scratch home folder and program folder for tests of the application's
// start-up; restores the environment, command line and working directory.
#include "Platform/Os/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

// Environment variables set for a while and put back as they were.
class KeptEnvironment {
public:
    ~KeptEnvironment() { Restore(); }

    void Keep(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        // No value stands for a variable that was not set at all, which Restore must unset; an
        // empty one is set back to empty.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void Restore()
    {
        // Newest first, so a name kept twice ends at its oldest value: with HOME at a, then b,
        // then c, b is put back and then a.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        // With the list empty, the destructor's call after an earlier Restore changes nothing.
        m_saved.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class ScratchHome : public testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() / ("vask-client-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "bin");
        Keep("HOME", (root / "home").c_str());
        Keep("XDG_DOCUMENTS_DIR", nullptr);
        Keep("SDL_VIDEODRIVER", "offscreen");
        ASSERT_TRUE(Vask::Os::GetCurrentDirectory(&m_workingDirectory));
    }
    void TearDown() override
    {
        Vask::Os::SetCurrentDirectory(m_workingDirectory.c_str());
        Vask::Os::SetCommandLine(0, nullptr);
        m_environment.Restore();
        std::filesystem::remove_all(root);
    }

    void Keep(const char* name, const char* value) { m_environment.Keep(name, value); }

    // The command line: the program in the scratch "bin" folder, then args.
    void CommandLine(std::vector<std::string> args)
    {
        program = (root / "bin" / "KorvexAddon").string();
        args.insert(args.begin(), program);
        std::vector<const char*> argv;
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        Vask::Os::SetCommandLine(static_cast<int>(argv.size()), argv.data());
    }

    std::filesystem::path GameFolder() const { return root / "home" / "Documents" / "My Games" / "Korvex_HV"; }

    std::filesystem::path root;
    std::string program;

private:
    std::string m_workingDirectory;
    KeptEnvironment m_environment;
};
