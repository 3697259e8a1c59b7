// The login token's file: kept readable only by the user, replaced whole,
// and refused (and removed) when others could read it or it is no plain file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "net/exchange/KVWebSecretFile.h"

namespace {

class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/jq_secretfile_XXXXXX";
    msRoot = mkdtemp(pattern);
    msPath = msRoot + "/Config/" + kKVWebTokenFileName;  // the folder is made on save
  }
  void TearDown() override { std::filesystem::remove_all(msRoot); }
  std::string msRoot, msPath;
};

TEST_F(SecretFile, SavesLoadsAndClearsOnlyForTheUser) {
  cKVFileSecretStore store(msPath);
  std::string token = "left";
  EXPECT_FALSE(store.Load(token));
  EXPECT_EQ(token, "");
  ASSERT_TRUE(store.Save("TOKEN=1/2"));
  struct stat info {};
  ASSERT_EQ(::stat(msPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(cKVFileSecretStore(msPath).Load(token));  // a later run finds it
  EXPECT_EQ(token, "TOKEN=1/2");
  ASSERT_TRUE(store.Save("TOKEN2"));  // replaced whole, no temporary left
  EXPECT_TRUE(store.Load(token));
  EXPECT_EQ(token, "TOKEN2");
  EXPECT_FALSE(std::filesystem::exists(msPath + ".new"));
  // The longest token taken is found again with its line end.
  const std::string longest(kKVWebTokenMaxBytes, 't');
  ASSERT_TRUE(store.Save(longest));
  EXPECT_TRUE(cKVFileSecretStore(msPath).Load(token));
  EXPECT_TRUE(token == longest) << token.size();
  EXPECT_TRUE(std::filesystem::exists(msPath));
  store.Clear();
  EXPECT_FALSE(std::filesystem::exists(msPath));
  EXPECT_FALSE(store.Load(token));
  // An empty token or one with a line end clears the file.
  ASSERT_TRUE(store.Save("T"));
  EXPECT_TRUE(store.Save(""));
  EXPECT_FALSE(std::filesystem::exists(msPath));
  ASSERT_TRUE(store.Save("T"));
  EXPECT_FALSE(store.Save("A\nB"));
  EXPECT_FALSE(std::filesystem::exists(msPath));
}

TEST_F(SecretFile, UnsafeFilesAreRefusedAndRemoved) {
  std::filesystem::create_directories(msRoot + "/Config");
  cKVFileSecretStore store(msPath);
  std::string token;
  // Readable by others.
  std::ofstream(msPath) << "EXPOSED\n";
  ::chmod(msPath.c_str(), 0644);
  EXPECT_FALSE(store.Load(token));
  EXPECT_EQ(token, "");
  EXPECT_FALSE(std::filesystem::exists(msPath));
  // A link to another file: neither followed nor the target touched.
  std::string other = msRoot + "/other";
  std::ofstream(other) << "OTHER\n";
  ::chmod(other.c_str(), 0600);
  std::filesystem::create_symlink(other, msPath);
  EXPECT_FALSE(store.Load(token));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(msPath)));
  EXPECT_TRUE(std::filesystem::exists(other));
  // A folder in its place, and a file too large to be a token.
  std::filesystem::create_directories(msPath);
  EXPECT_FALSE(store.Load(token));
  std::filesystem::remove_all(msPath);
  std::ofstream(msPath) << std::string(kKVWebTokenMaxBytes + 1, 'x');
  ::chmod(msPath.c_str(), 0600);
  EXPECT_FALSE(store.Load(token));
  EXPECT_FALSE(std::filesystem::exists(msPath));
}

}  // namespace
