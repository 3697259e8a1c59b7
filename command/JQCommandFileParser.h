#pragma once
// Runs a fixed list of script files through one command parser as a batch,
// and watches their folders so that the owner knows when to run it again.
#include <map>
#include <string>
#include <vector>

#include "command/JQCommandParser.h"
#include "framework/core/JQMessage.h"

constexpr uint32 kClassJQCommandFileParser = 0x5cf9459a;
constexpr uint32 kIIDJQCommandFileParser = 0x1cf94583;
constexpr uint32 kMsgCommandFilesParsed = 0x4b3bc675;
constexpr uint32 kMsgCommandFolderChanged = 0x6ae76406;

// AddFile flags.
constexpr uint32 kJQCommandFileRequired = 1;
constexpr uint32 kJQCommandFileWatch = 2;

class cJQChangeRelay;
class cJQPersistDirectoryWatcher;

class cIJQCommandFileParser : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual void SetParser(cIJQCommandParser* parser, bool caseSensitive) = 0;
  virtual void AddFile(const char* path, uint32 flags) = 0;
  virtual bool ParseFileList() = 0;
  virtual void SetDirty(bool dirty) = 0;
  virtual cIJQCommandParser* GetParser() = 0;
  virtual bool IsDirty() = 0;

 protected:
  ~cIJQCommandFileParser() = default;
};

class cJQCommandFileParser : public cIJQCommandFileParser, public cIJQMessageListener {
 public:
  cJQCommandFileParser();
  virtual ~cJQCommandFileParser();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool Init() override;
  bool Shutdown() override;
  void SetParser(cIJQCommandParser* parser, bool caseSensitive) override;
  void AddFile(const char* path, uint32 flags) override;
  bool ParseFileList() override;
  void SetDirty(bool dirty) override { mbDirty = dirty; }
  cIJQCommandParser* GetParser() override { return mpParser; }
  bool IsDirty() override { return mbDirty; }

  // A change in a watched folder sets dirty; other messages are declined.
  bool DoMessage(cIJQMessage* message) override;

  struct Entry {
    std::string msPath;
    std::string msTranslatedPath;
    bool mbRequired;
  };
  const std::vector<Entry>& GetFiles() const { return mFiles; }
  size_t GetWatcherCount() const { return mWatchers.size(); }

 private:
  uint32 mnRefCount = 0;
  bool mbStarted = false;
  cJQRefPtr<cIJQCommandParser> mpParser;
  std::vector<Entry> mFiles;
  bool mbDirty = false;
  std::map<std::string, cJQPersistDirectoryWatcher*> mWatchers;
  // The watchers report to the relay (made with the first of them), which
  // hands their changes to this parser while it has them.
  cJQChangeRelay* mpRelay = nullptr;
  void DropWatchers();
};

cIJQUnknown* JQCreateCommandFileParserObject();
