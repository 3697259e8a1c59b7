#pragma once
// Shared helpers of the file, stream, path, directory and ini tests: a private
// temporary folder per test and whole-file byte helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace nJQTest {

inline std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/jqfiles-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern + "/";
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string result;
  for (int v : values) result.push_back(static_cast<char>(v));
  return result;
}

inline bool IsRoot() { return ::geteuid() == 0; }

// A folder removed with everything in it when the test ends.
class cTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { msDir = MakeTempFolder(); }
  void TearDown() override {
    std::error_code ignored;
    // Make read-only leftovers removable again, then remove the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(msDir, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(msDir.c_str(), 0755);
    std::filesystem::remove_all(msDir, ignored);
  }
  std::string Path(const std::string& name) const { return msDir + name; }

  std::string msDir;
};

}  // namespace nJQTest
