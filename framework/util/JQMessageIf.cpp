#include "framework/util/JQMessageIf.h"

namespace {

class cPlainMessage final : public cIJQMessage {
 public:
  ~cPlainMessage() {
    for (int i = 2; i >= 0; --i)
      if (mpObjects[i]) mpObjects[i]->Release();
  }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQMessage && iid != kIIDJQMessage2) return false;
    *out = static_cast<cIJQMessage*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  bool CreateSameType(uint32 iid, void** out) override {
    auto* m = new cPlainMessage();
    m->AddRef();
    bool ok = m->QueryInterface(iid, out);
    if (ok) m->SetType(mnType);
    m->Release();
    return ok;
  }
  uint32 GetType() override { return mnType; }
  void SetType(uint32 type) override {
    mnType = type;
    SetFlag(0, type != 0);
  }
  bool IsSameType(cIJQMessage* o) override { return o && o->GetType() == mnType; }
  bool IsTypeBelow(cIJQMessage* o) override { return o && mnType < o->GetType(); }
  bool HasData0() override { return Flag(1); }
  JQMessageWord GetData0() override { return mWords[0]; }
  void SetData0(JQMessageWord v) override { SetWord(0, v); }
  bool HasData1() override { return Flag(2); }
  JQMessageWord GetData1() override { return mWords[1]; }
  void SetData1(JQMessageWord v) override { SetWord(1, v); }
  bool HasData2() override { return Flag(3); }
  JQMessageWord GetData2() override { return mWords[2]; }
  void SetData2(JQMessageWord v) override { SetWord(2, v); }
  bool HasData3() override { return Flag(4); }
  JQMessageWord GetData3() override { return mWords[3]; }
  void SetData3(JQMessageWord v) override { SetWord(3, v); }
  bool HasObject1() override { return Flag(6); }
  bool QueryObject1(uint32 iid, void** out) override {
    return Flag(6) && mpObjects[0] && mpObjects[0]->QueryInterface(iid, out);
  }
  void SetObject1(cIJQUnknown* o) override { SetObject(0, 6, o); }
  bool HasObject2() override { return Flag(7); }
  cIJQUnknown* GetObject2() override { return mpObjects[1]; }
  void SetObject2(cIJQUnknown* o) override { SetObject(1, 7, o); }
  bool HasObject3() override { return Flag(5); }
  bool QueryObject3(uint32 iid, void** out) override {
    return Flag(5) && mpObjects[2] && mpObjects[2]->QueryInterface(iid, out);
  }
  void SetObject3(cIJQUnknown* o) override { SetObject(2, 5, o); }

 private:
  bool Flag(int bit) const { return (mnFlags >> bit) & 1; }
  void SetFlag(int bit, bool on) {
    mnFlags = static_cast<uint8>(on ? (mnFlags | (1u << bit)) : (mnFlags & ~(1u << bit)));
  }
  void SetWord(int i, JQMessageWord v) {
    mWords[i] = v;
    SetFlag(i + 1, true);
  }
  void SetObject(int i, int bit, cIJQUnknown* o) {
    if (o == mpObjects[i]) return;
    if (o) o->AddRef();
    if (mpObjects[i]) mpObjects[i]->Release();
    mpObjects[i] = o;
    SetFlag(bit, o != nullptr);
  }
  uint32 mnRefCount = 0;
  uint8 mnFlags = 0;
  uint32 mnType = 0;
  JQMessageWord mWords[4] = {};
  cIJQUnknown* mpObjects[3] = {};
};

}  // namespace

cIJQMessage* JQNewPlainMessage() { return new cPlainMessage(); }
