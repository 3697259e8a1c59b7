#pragma once
// The sound request: a framework message of type kMsgSoundRequest with a
// request kind. Requests are made by the audio service (CreateRequest) on the
// posting thread and consumed on its timer thread, so their count is locked;
// their memory comes from one process-wide pool of equal blocks in 4,096-byte
// pages under a lock of its own.
#include "framework/core/JQMessage.h"
#include "framework/util/KVAudioServiceIf.h"

constexpr uint32 kClsidKVSoundRequest = 0xDB523BE0;

class cKVSoundRequest final : public cJQMessage, public cIKVSoundRequest {
 public:
  // Type kMsgSoundRequest, no kind.
  cKVSoundRequest();
  // Type kMsgSoundRequest with the kind set.
  explicit cKVSoundRequest(uint32 kind);
  ~cKVSoundRequest() override = default;

  // kIIDSoundRequest: the request interface; 1 and the message ids: the
  // message part.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnCount.fetch_add(1) + 1; }
  uint32 Release() override;

  bool HasKind() override { return mbKindSet; }
  uint32 GetKind() override { return mnKind; }
  void SetKind(uint32 kind) override {
    mnKind = kind;
    mbKindSet = true;
  }
  cIJQMessage* GetMessage() override { return this; }

  // Blocks of the request pool (other sizes: the general heap).
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 private:
  std::atomic<uint32> mnCount{0};
  uint32 mnKind = 0;
  bool mbKindSet = false;
};

// A new request (count 0) of the kind with words 1 to 4 set (each marks its
// has-flag), asked for `iid`; false (and nothing made) when it does not
// answer.
bool KVCreateSoundRequest(uint32 kind, uint32 iid, void** out, uint32 w1, uint32 w2, uint32 w3, uint32 w4);
// A new empty request (no kind, no words) asked for `iid`.
bool KVCreateEmptySoundRequest(uint32 iid, void** out);
// The class factory (count 0, at the request interface).
cIJQUnknown* KVNewSoundRequestObject();

// The request pool's shape and use: blocks per page, pages held, blocks in use.
struct sKVSoundRequestPoolInfo {
  uint32 blockSize;
  uint32 blocksPerPage;
  uint32 pages;
  uint32 blocksInUse;
};
sKVSoundRequestPoolInfo KVSoundRequestPoolInfo();
