#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <wx/string.h>

// A fixture with a fresh folder of the running test's own in the temporary folder, named by the
// prefix, the process and the test. It goes with everything in it when the test ends, also the
// folders that the test made unwritable.
class TestFolder : public ::testing::Test
{
protected:
    explicit TestFolder(std::string prefix) : prefix(std::move(prefix)) {}

    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              (prefix + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
        for (const auto& item : fs::recursive_directory_iterator(dir, error))
            if (item.symlink_status(error).type() == fs::file_type::directory)
                fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(dir, error);
    }

    // The path of a file in the folder.
    wxString Path(const std::string& name) const { return wxString::FromUTF8((dir / name).string()); }

    // The names in a folder, sorted.
    static std::vector<std::string> Files(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Files() const { return Files(dir); }

    std::filesystem::path dir;

private:
    std::string prefix;
};
