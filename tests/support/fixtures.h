// Media fixtures generated with the real ffmpeg at test time and cached in the
// build tree (VISTREL_FIXTURE_DIR). Nothing binary is committed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistrel_test {

// Folder of the fixture cache (created on demand).
std::filesystem::path fixture_dir();

// Answers fixture_dir()/name, making it first when absent by running
//   ffmpeg -nostdin -y -hide_banner -loglevel error <args...> <work file>
// and renaming the work file into place after a clean exit. Safe across
// concurrently running test processes. Fails the test (ADD_FAILURE) and answers
// an empty path when ffmpeg fails.
std::filesystem::path make_fixture(const std::string& name, const std::vector<std::string>& args);

// A fresh empty folder for one test, removed by the caller or left in /tmp.
std::filesystem::path temp_dir(const std::string& tag);

// Writes `bytes` to `path` (creating parent folders).
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace vistrel_test
