#pragma once
// Token streams: a list of typed, numbered values (tokens) read from and
// written to one database record, in a text form tagged "TKT1" or a binary
// form tagged "TKB1". Reading takes every token into memory; a stream made for
// writing collects tokens and writes them all when it is closed.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

class cIJQString;

constexpr uint32 kIIDJQTokenStream = 0xA2ACE662;
constexpr uint32 kIIDJQTokenSerializable = 0xA2ACE668;
constexpr uint32 kClsidJQTokenResourceFactory = 0x02AE197F;
// Four characters read as a little-endian 32-bit value.
constexpr uint32 kTokenFormatText = 0x31544B54;    // "TKT1"
constexpr uint32 kTokenFormatBinary = 0x31424B54;  // "TKB1"
constexpr uint32 kTokenEndId = 1;

// Element types.
enum : uint16 {
  kTokenUInt8 = 1,
  kTokenUInt16 = 2,
  kTokenUInt32 = 3,
  kTokenInt32 = 4,
  kTokenFloat32 = 5,
  kTokenInt64 = 6,
  kTokenText = 7,
  kTokenTriple = 8,
  kTokenInt8 = 9,
  kTokenInt16 = 10,
  kTokenUInt64 = 11,
  kTokenFloat64 = 12,
};

// A token's identity: its id, element type and element count.
struct cJQTokenKey {
  uint32 mnId = 0;
  uint16 mnType = 0;
  uint16 mnCount = 0;
};

struct cJQTokenTriple {
  uint32 mnWords[4] = {};  // the fourth word is held in memory, never stored
};

class cJQTokenStream final : public cIJQUnknown {
 public:
  cJQTokenStream();
  ~cJQTokenStream();
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // The record stream must answer the input (reading) or output (writing)
  // stream interface; its record interface gives the size and key.
  bool Open(cIJQUnknown* recordStream);
  bool OpenWithFormat(cIJQUnknown* recordStream, uint32 tag);
  bool CreateText(cIJQUnknown* recordStream);
  bool CreateBinary(cIJQUnknown* recordStream);
  bool GetRecordKey(cJQResourceKey* out);
  uint32 GetFormat() const { return mbOpen ? mnFormat : 0; }
  bool IsText() const { return mbText; }
  bool IsOpen() const { return mbOpen; }
  bool HasToken(const cJQTokenKey& key);
  bool SetTokenName(const cJQTokenKey& key, const cIJQString& name);
  uint32 GetTokenCount() const { return static_cast<uint32>(mTokens.size()); }

  bool GetUInt8(const cJQTokenKey& key, uint8& out, uint32 index);
  bool GetInt8(const cJQTokenKey& key, sint8& out, uint32 index);
  bool GetUInt16(const cJQTokenKey& key, uint16& out, uint32 index);
  bool GetInt16(const cJQTokenKey& key, sint16& out, uint32 index);
  bool GetUInt32(const cJQTokenKey& key, uint32& out, uint32 index);
  bool GetInt32(const cJQTokenKey& key, sint32& out, uint32 index);
  bool GetUInt64(const cJQTokenKey& key, uint64& out, uint32 index);
  bool GetInt64(const cJQTokenKey& key, sint64& out, uint32 index);
  bool GetFloat32(const cJQTokenKey& key, float32& out, uint32 index);
  bool GetText(const cJQTokenKey& key, cIJQString& out, uint32 index);
  bool GetTriple(const cJQTokenKey& key, cJQTokenTriple& out, uint32 index);

  bool SetUInt8(const cJQTokenKey& key, uint8 value, uint32 index);
  bool SetInt8(const cJQTokenKey& key, sint8 value, uint32 index);
  bool SetUInt16(const cJQTokenKey& key, uint16 value, uint32 index);
  bool SetInt16(const cJQTokenKey& key, sint16 value, uint32 index);
  bool SetUInt32(const cJQTokenKey& key, uint32 value, uint32 index);
  bool SetInt32(const cJQTokenKey& key, sint32 value, uint32 index);
  bool SetUInt64(const cJQTokenKey& key, uint64 value, uint32 index);
  bool SetInt64(const cJQTokenKey& key, sint64 value, uint32 index);
  bool SetFloat32(const cJQTokenKey& key, float32 value, uint32 index);
  bool SetText(const cJQTokenKey& key, const cIJQString& value, uint32 index);
  bool SetTriple(const cJQTokenKey& key, const cJQTokenTriple& value, uint32 index);

  struct Token {
    cJQTokenKey key;
    std::string name;
    std::vector<uint64> numbers;  // bit patterns of numeric elements
    std::vector<std::string> texts;
    std::vector<cJQTokenTriple> triples;
  };

 private:
  bool Read(uint32 tag);
  bool Create(cIJQUnknown* recordStream, uint32 tag);
  void Close();
  Token* Find(const cJQTokenKey& key);
  Token* MakeToken(const cJQTokenKey& key);
  Token* FindOrMake(const cJQTokenKey& key);
  template <class T>
  bool GetNumber(const cJQTokenKey& key, uint16 type, T& out, uint32 index);
  template <class T>
  bool SetNumber(const cJQTokenKey& key, uint16 type, T value, uint32 index);

  uint32 mnRefCount = 0;
  cIJQUnknown* mpRecord = nullptr;
  uint32 mnFormat = 0;
  bool mbOpen = false;
  bool mbText = false;
  bool mbWriteOnClose = false;
  std::map<uint32, std::unique_ptr<Token>> mTokens;
};

// Answered by resources that store themselves in token streams.
class cIJQTokenSerializable : public cIJQUnknown {
 public:
  virtual bool ReadTokens(cJQTokenStream* stream) = 0;
  virtual bool WriteTokens(cJQTokenStream* stream) = 0;
  virtual bool Reserved() { return false; }
  // True: write the text form.
  virtual bool WantsText() = 0;

 protected:
  ~cIJQTokenSerializable() = default;
};

// Makes resources by class id and loads and saves them through token streams,
// for resources that answer kIIDJQTokenSerializable.
class cJQTokenResourceFactory final : public cJQUnknown {
 public:
  bool CreateResource(uint32 clsid, uint32 iid, void** out);
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* recordStream);
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* recordStream);
  // 0 when the read fails.
  uint32 ReadFormatTag(cIJQUnknown* recordStream);
};
