#pragma once
// Keyboard bindings read from a text record: each line binds a virtual-key
// code with modifier bits (shift 0x10000, control 0x20000, alt 0x40000,
// key-up 0x10000000) to four 32-bit numbers.
#include <array>
#include <map>
#include <string>

#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "persist/JQPersistResource.h"

constexpr uint32 kTypeKeyAccelerator = 0xA2E3D533;
constexpr uint32 kClsidKeyAcceleratorFactory = 0x42E411C2;
constexpr uint32 kIIDKeyAccelerator = 0x42E3EA4B;

class cIWKKeyBindingVisitor {
 public:
  virtual void OnBinding(uint32 code, const uint32* values) = 0;

 protected:
  ~cIWKKeyBindingVisitor() = default;
};

class cWKWinKeyAcceleratorRes final : public cJQPersistResource {
 public:
  using tValue = std::array<uint32, 4>;

  bool QueryInterface(uint32 iid, void** out) override;
  bool ForEachBinding(cIWKKeyBindingVisitor& visitor);
  // Parses the text of a stream, adding bindings; always true.
  bool LoadBindings(cJQIStream& stream);
  // Parses text directly (the lines of a record).
  void LoadBindingsText(const std::string& text);
  bool SaveBindings(cJQOStream*) { return false; }
  bool GetClassName(cIJQString& out) {
    out.AssignCString("cWKWinKeyAcceleratorRes");
    return true;
  }
  const std::map<uint32, tValue>& GetBindings() const { return mBindings; }

 private:
  void ParseLine(std::string line);
  std::map<uint32, tValue> mBindings;
};

class cWKKeyAcceleratorFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }
};
