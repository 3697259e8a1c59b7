#pragma once
// The exchange login token kept between runs in a file of its own that only
// the user can read (mode 0600, under the user's configuration folder),
// never in the property files or the program's ini file. A file that others
// could read, that is not the user's or that is not a plain file is refused
// and removed: the next run logs in with the password again.
#include <string>

#include "net/exchange/KVWebService.h"

constexpr const char* kKVWebTokenFileName = "KVWebLogin.token";
// Tokens are short texts; a larger file is not a token.
constexpr size_t kKVWebTokenMaxBytes = 4096;

class cKVFileSecretStore : public cIKVSecretStore {
 public:
  // With an empty path the file is kKVWebTokenFileName in the user
  // configuration folder, found at each use (the folders are set up after
  // the service is made).
  explicit cKVFileSecretStore(std::string path = {}) : msPath(std::move(path)) {}
  bool Load(std::string& token) override;
  bool Save(const std::string& token) override;
  void Clear() override;

 private:
  std::string Path() const;
  std::string msPath;
};
