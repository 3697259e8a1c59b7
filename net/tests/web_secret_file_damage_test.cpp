// The login token's file as the user's data on disk: what a foreign or
// special file in its place does, links planted at the file or its
// temporary, and a save that the disk stops half way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "net/exchange/KVWebSecretFile.h"

namespace web_secret_file_damage {

namespace fs = std::filesystem;

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/jq_tokenfile_XXXXXX";
    msRoot = mkdtemp(pattern);
    msPath = msRoot + "/" + kKVWebTokenFileName;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(msRoot, ec);
  }
  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& path, const std::string& bytes, mode_t mode) const {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
  }
  std::string msRoot, msPath;
};

// What is kept on disk: the token and a line end, in a plain file that only
// the user can read or write.
TEST_F(TokenFile, KeptAsAUserOnlyPlainFile) {
  cKVFileSecretStore store(msPath);
  ASSERT_TRUE(store.Save("abc=/+ 1"));
  struct stat info {};
  ASSERT_EQ(::lstat(msPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(Bytes(msPath), "abc=/+ 1\n");
}

// Files in the token's place that are not the user's own token: each is
// refused (no token), removed, and nothing else is touched; what it held
// is not logged. A pipe does not
// hold the reader.
TEST_F(TokenFile, ForeignAndSpecialFilesAreRefused) {
  const struct {
    const char* what;
    mode_t mode;
    bool foreign;
    bool pipe;
  } cases[] = {
      {"readable by the group", 0640, false, false},
      {"writable by others", 0602, false, false},
      {"another user's", 0600, true, false},
      {"a named pipe", 0600, false, true},
  };
  for (const auto& c : cases) {
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(msPath.c_str(), c.mode), 0) << c.what;
    } else {
      Put(msPath, "SECRET\n", c.mode);
      if (c.foreign && ::chown(msPath.c_str(), ::geteuid() + 4242, ::getegid()) != 0) {
        fs::remove(msPath);
        continue;  // only a privileged run can make another user's file
      }
    }
    std::string token = "left";
    // The warning names the file, never what it holds.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cKVFileSecretStore(msPath).Load(token)) << c.what;
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(msPath), std::string::npos) << c.what;
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << c.what;
    EXPECT_EQ(token, "") << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(msPath))) << c.what;
  }
}

// Links planted at the file or at its temporary are replaced, never written
// through: the files they point to keep their bytes.
TEST_F(TokenFile, SaveNeverWritesThroughALink) {
  const std::string victim = msRoot + "/victim";
  Put(victim, "victim bytes", 0600);
  cKVFileSecretStore store(msPath);
  for (const std::string& planted : {msPath, msPath + ".new"}) {
    fs::create_symlink(victim, planted);
    ASSERT_TRUE(store.Save("TOKEN")) << planted;
    EXPECT_EQ(Bytes(victim), "victim bytes") << planted;
    EXPECT_FALSE(fs::is_symlink(msPath)) << planted;
    EXPECT_FALSE(fs::exists(fs::symlink_status(msPath + ".new"))) << planted;
    std::string token;
    EXPECT_TRUE(store.Load(token)) << planted;
    EXPECT_EQ(token, "TOKEN") << planted;
    store.Clear();
  }
}

// A save that the disk stops half way fails, keeps the token saved before
// whole and leaves no temporary; so does a crash that left one behind.
TEST_F(TokenFile, InterruptedSaveKeepsTheSavedToken) {
  cKVFileSecretStore store(msPath);
  ASSERT_TRUE(store.Save("OLD"));
  bool saved;
  {
    const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    saved = store.Save(std::string(kKVWebTokenMaxBytes, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, handler);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(Bytes(msPath), "OLD\n");
  EXPECT_FALSE(fs::exists(msPath + ".new"));
  // A temporary left by a crash, of whatever mode, is no token and goes at
  // the next save.
  Put(msPath + ".new", "HALF", 0644);
  std::string token;
  ASSERT_TRUE(store.Load(token));
  EXPECT_EQ(token, "OLD");
  ASSERT_TRUE(store.Save("NEW"));
  EXPECT_EQ(Bytes(msPath), "NEW\n");
  EXPECT_FALSE(fs::exists(msPath + ".new"));
}

}  // namespace web_secret_file_damage
