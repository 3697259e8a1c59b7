/*
 * Keeps an ordered list of script paths and runs them through one command parser each time
 * ParseFileList is called. AddFile can also start a watcher on a file's folder; a change there
 * comes back through the relay to DoMessage, which only sets the dirty flag, so the owner has to
 * check IsDirty and call ParseFileList itself. SetParser belongs before AddFile, because a path is
 * translated with the parser set at that moment.
 */
#include "command/JQCommandFileParser.h"

#include <cctype>
#include <filesystem>

#include "framework/core/JQMessageServer.h"
#include "framework/util/JQLog.h"
#include "persist/JQPersistDirectoryWatcher.h"

cJQCommandFileParser::cJQCommandFileParser() = default;

cJQCommandFileParser::~cJQCommandFileParser() {
  if (mbStarted) Shutdown();
  DropWatchers();
}

void cJQCommandFileParser::DropWatchers() {
  // Detaching comes first, so that a change reported while the watchers are being stopped is not
  // handed to this parser.
  if (mpRelay) mpRelay->Detach();
  for (auto& [folder, watcher] : mWatchers) {
    watcher->SetListener(nullptr);
    watcher->StopWatching();
    watcher->Release();
  }
  mWatchers.clear();
  if (mpRelay) mpRelay->Release();
  mpRelay = nullptr;
}

bool cJQCommandFileParser::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQCommandFileParser || iid == kIIDJQUnknown) {
    *out = static_cast<cIJQCommandFileParser*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cJQCommandFileParser::Release() {
  // A count of 0 deletes as well as 1, so Release on an object that never had AddRef destroys it.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQCommandFileParser::Init() {
  mbStarted = true;
  return true;
}

bool cJQCommandFileParser::Shutdown() {
  if (!mbStarted) return false;
  mbStarted = false;
  if (mpParser) {
    mpParser->Shutdown();
    mpParser.Clear();
  }
  DropWatchers();
  return true;
}

void cJQCommandFileParser::SetParser(cIJQCommandParser* parser, bool caseSensitive) {
  if (mpParser) mpParser->Shutdown();
  mpParser = parser;
  if (mpParser) mpParser->RegisterBuiltinCommands(caseSensitive);
}

void cJQCommandFileParser::AddFile(const char* path, uint32 flags) {
  std::string copy(path);
  size_t letters = 0;
  while (letters < copy.size() && isalpha(static_cast<unsigned char>(copy[letters]))) ++letters;
  // "data:/a.txt" has 4 letters followed by ":/" and is kept as written. Other paths are made
  // absolute: "x/../b.txt" with the current folder "/game" becomes "/game/b.txt".
  bool scheme = copy.compare(letters, 2, ":/") == 0 && letters > 0;
  if (!scheme) {
    std::string normal = copy;
    for (char& c : normal)
      if (c == '\\') c = '/';
    std::error_code error;
    auto full = std::filesystem::absolute(normal, error);
    if (!error) copy = full.lexically_normal().string();
  }
  Entry entry{copy, copy, (flags & kJQCommandFileRequired) != 0};
  if (mpParser) {
    cJQString translated;
    if (mpParser->GetFileAccess()->TranslatePath(copy.c_str(), translated)) entry.msTranslatedPath = translated.ToChar();
  }
  mFiles.push_back(entry);
  if ((flags & kJQCommandFileWatch) && !entry.msTranslatedPath.empty()) {
    // The slash is kept, so "/game/a.txt" gives "/game/". Without one, npos + 1 wraps to 0 and the
    // folder is empty.
    std::string folder = entry.msTranslatedPath.substr(0, entry.msTranslatedPath.find_last_of("/\\") + 1);
    if (!mWatchers.count(folder)) {
      if (!mpRelay) {
        mpRelay = new cJQChangeRelay(static_cast<cIJQMessageListener*>(this));
        mpRelay->AddRef();
      }
      auto* watcher = new cJQPersistDirectoryWatcher;
      watcher->AddRef();
      watcher->SetListener(mpRelay);
      watcher->Configure(folder.c_str(), 24, 1);
      watcher->StartWatching();
      mWatchers[folder] = watcher;
    }
  }
  mbDirty = true;
}

bool cJQCommandFileParser::ParseFileList() {
  if (!mpParser) {
    mbDirty = false;
    return true;
  }
  mpParser->Clear();
  bool failed = false;
  for (const Entry& entry : mFiles) {
    try {
      mpParser->ParseFile(entry.msPath.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      JQ_LOG("FileParser", 2, "Problem parsing file %s: %s", entry.msPath.c_str(), e.GetText());
      // Later files still run after a failure; a failed required file makes the result false and
      // skips EndBatch.
      if (entry.mbRequired) failed = true;
    }
  }
  if (!failed) mpParser->EndBatch();
  // The message goes out after a failed batch too, so receiving it does not mean success.
  if (cIJQMessageServer* server = JQGetMessageServer()) {
    cJQRefPtr<cJQMessage> message(new cJQMessage);
    message->SetType(kMsgCommandFilesParsed);
    cIJQUnknown* base = nullptr;
    if (mpParser->QueryInterface(kIIDJQUnknown, reinterpret_cast<void**>(&base))) {
      message->SetObject1(base);
      base->Release();
    }
    server->Send(message);
  }
  mbDirty = false;
  return !failed;
}

bool cJQCommandFileParser::DoMessage(cIJQMessage* message) {
  if (!message || message->GetType() != kMsgCommandFolderChanged) return false;
  mbDirty = true;
  return true;
}

cIJQUnknown* JQCreateCommandFileParserObject() {
  // The new object's count is zero; the caller takes the first reference.
  return static_cast<cIJQCommandFileParser*>(new cJQCommandFileParser);
}
