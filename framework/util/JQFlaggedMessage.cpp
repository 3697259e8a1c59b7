/*
 * Gives a message its stream form and builds it again from that form. Write and Read walk the same
 * sequence, led by the flag byte that says which parts follow, so a change to one must be matched
 * in the other. Object 3 travels as a class id plus its own data and is recreated through the COM
 * object. The install function hands the factory to the framework core.
 */
#include "framework/util/JQFlaggedMessage.h"

#include "framework/core/JQCOM.h"
#include "framework/core/JQString.h"

// Each cast selects the base part that belongs to the id; with several bases these parts can lie
// at different addresses, so a plain this would not do.
bool cJQFlaggedMessage::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQFlaggedMessage) {
    *out = static_cast<cIJQFlaggedMessage*>(this);
    AddRef();
    return true;
  }
  if (iid == kIIDJQStreamObject) {
    *out = static_cast<cIJQStreamObject*>(this);
    AddRef();
    return true;
  }
  return cJQMessage::QueryInterface(iid, out);
}

bool cJQFlaggedMessage::Write(cJQOStream& stream) {
  uint8 flags = GetFlags();
  stream.WriteUInt8(flags);
  stream.WriteUInt32(GetType());
  if (HasData0()) stream.WriteUInt32(static_cast<uint32>(GetData0()));
  if (HasData1()) stream.WriteUInt32(static_cast<uint32>(GetData1()));
  if (HasData2()) stream.WriteUInt32(static_cast<uint32>(GetData2()));
  if (HasObject3()) {
    cJQRefPtr<cIJQStreamObject> object;
    if (QueryObject3(kIIDJQStreamObject, object.AsOutVoid()) && object) {
      stream.WriteUInt32(object->GetClassID());
      object->Write(stream);
    } else {
      // Class id 0 stands for an object that cannot be streamed. No body follows it, and Read
      // creates nothing for it, so the next part still lines up.
      stream.WriteUInt32(0);
    }
  }
  if (HasObject1()) {
    cJQRefPtr<cIJQString> text;
    if (QueryObject1(kIIDJQString, text.AsOutVoid()) && text) {
      stream.WriteString(*text);
    } else {
      stream.WriteString(cJQString());
    }
  }
  if (HasData3()) stream.WriteUInt32(static_cast<uint32>(GetData3()));
  return true;
}

// Both objects are cleared first, so a stream that ends early cannot leave those of an earlier
// message behind. Flags 0x50, for example, make it read the flag byte, the type, a string and then
// data word 3.
bool cJQFlaggedMessage::Read(cJQIStream& stream) {
  SetObject3(nullptr);
  SetObject1(nullptr);
  uint8 flags = 0;
  uint32 type = 0;
  if (!stream.ReadUInt8(flags) || !stream.ReadUInt32(type)) return true;
  SetRaw(flags, type);
  uint32 word = 0;
  if (flags & kJQMsgFlagData0) {
    if (!stream.ReadUInt32(word)) return true;
    SetData0(word);
  }
  if (flags & kJQMsgFlagData1) {
    if (!stream.ReadUInt32(word)) return true;
    SetData1(word);
  }
  if (flags & kJQMsgFlagData2) {
    if (!stream.ReadUInt32(word)) return true;
    SetData2(word);
  }
  if (flags & kJQMsgFlagObject3) {
    uint32 clsid = 0;
    if (!stream.ReadUInt32(clsid)) {
      SetObject3(nullptr);
      return true;
    }
    cJQRefPtr<cIJQStreamObject> object;
    cIJQCOM* com = JQCOMInstance();
    if (clsid != 0 && com && com->CreateObject(clsid, kIIDJQStreamObject, object.AsOutVoid()) && object) {
      object->Read(stream);
      SetObject3(object.get());
    } else {
      SetObject3(nullptr);
    }
    // The object's own Read gives no result that is used here, so the stream is asked whether it
    // failed before more is taken from it.
    if (stream.HasError()) return true;
  }
  if (flags & kJQMsgFlagObject1) {
    cJQRefPtr<cJQString> text(new cJQString());
    if (!stream.ReadString(*text)) {
      SetObject1(nullptr);
      return true;
    }
    SetObject1(static_cast<cIJQString*>(text.get()));
  }
  if (flags & kJQMsgFlagData3) {
    if (stream.ReadUInt32(word)) SetData3(word);
  }
  return true;
}

// The new object starts with no references, so the receiver must take one to own it.
cIJQMessage* JQNewFlaggedMessage() { return static_cast<cJQMessage*>(new cJQFlaggedMessage()); }

void JQInstallFlaggedMessage() { JQSetFlaggedMessageFactory(&JQNewFlaggedMessage); }
