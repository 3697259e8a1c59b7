#pragma once
// Helpers shared by the platform tests: a private temporary folder per test.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace nJQWinTest {

// Makes a fresh folder (mkdtemp) and removes it with everything inside at the end.
class cTempDir {
 public:
  cTempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/jqwin-XXXXXX";
    char* p = mkdtemp(tmpl.data());
    if (p) mPath = p;
  }
  ~cTempDir() {
    if (mPath.empty()) return;
    // Give the user back write and search rights first (tests make read-only entries).
    nftw(mPath.c_str(), [](const char* p, const struct stat* st, int type, FTW*) {
      if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
      return 0;
    }, 16, FTW_PHYS);
    nftw(mPath.c_str(), [](const char* p, const struct stat*, int type, FTW*) {
      return type == FTW_DP ? rmdir(p) : unlink(p);
    }, 16, FTW_PHYS | FTW_DEPTH);
  }
  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace nJQWinTest
