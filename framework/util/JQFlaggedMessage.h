#pragma once
// The flagged message: a framework message that writes itself to a stream and
// reads itself back (class kCLSIDJQFlaggedMessage). Its three interfaces - the
// flagged-message interface, the stream-object interface and the message
// interface - share one reference count.
//
// Stream form, every value in the stream's byte order (the object's own flag
// byte is not part of it):
//   uint8 message flag bits, uint32 type,
//   uint32 data word 0 / 1 / 2      when their flag bits are set,
//   object 3: uint32 class id, then what the object writes   (flag 0x20),
//   object 1: a counted string                              (flag 0x40),
//   uint32 data word 3                                      (flag 0x10).
// Object 2 is never written; its flag bit travels all the same. Data words
// are stored as their low 32 bits.
#include "framework/core/JQMessage.h"
#include "framework/util/JQStream.h"

class cJQFlaggedMessage : public cJQMessage, public cIJQFlaggedMessage, public cIJQStreamObject {
 public:
  cJQFlaggedMessage() = default;
  ~cJQFlaggedMessage() override = default;

  // kIIDJQFlaggedMessage and kIIDJQStreamObject give those parts; every other
  // id goes to the message.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQMessage::AddRef(); }
  uint32 Release() override { return cJQMessage::Release(); }

  cIJQStreamObject* GetStreamObject() override { return this; }
  uint8 GetFlag() override { return mnFlag; }
  void SetFlag(uint8 flag) override { mnFlag = flag; }

  // Both answer true whatever the stream reports; the caller asks HasError.
  // Object 3 that is not a stream object is written as class id 0, object 1
  // that is not a string as an empty string, so the form stays readable.
  bool Write(cJQOStream& stream) override;
  // Stops at the first failed read. Object 3 comes back only when its class
  // can be created by class id through the COM object.
  bool Read(cJQIStream& stream) override;
  uint32 GetClassID() override { return kCLSIDJQFlaggedMessage; }

 private:
  uint8 mnFlag = 0;
};

// A new flagged message (count 0) at its message interface.
cIJQMessage* JQNewFlaggedMessage();
// Lets the framework-core director create flagged messages by class id.
void JQInstallFlaggedMessage();
