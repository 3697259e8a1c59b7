/*
 * Keeps a record's content in memory as typed, numbered tokens and converts between them and a
 * stored binary or text form. Opening takes a four-byte tag, picks a codec by it and loads tokens
 * until the end marker. Creating only notes the record and the tag; the setters then fill mTokens,
 * and Close writes the tag, the tokens and the end marker. A token is stored under its id, but a
 * lookup succeeds only if type and element count match too. The resource factory at the end
 * connects an object that can read or write tokens with such a stream for one record.
 */
#include "framework/util/JQTokenStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "framework/core/JQCOM.h"
#include "framework/core/JQString.h"
#include "framework/util/JQStream.h"

namespace {

// Gives an empty holder when the object is null or refuses the interface, so callers test the
// holder alone. The void pointer is cast straight to T, so the object must hand out exactly a T
// pointer for that id.
template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> holder;
  void* p = nullptr;
  if (object && object->QueryInterface(iid, &p)) holder.Attach(static_cast<T*>(p));
  return holder;
}

using Token = cJQTokenStream::Token;

bool IsTextType(uint16 t) { return t == kTokenText; }
bool IsTripleType(uint16 t) { return t == kTokenTriple; }

// Sizes just one of the three vectors, chosen by type; the other two stay empty and must not be
// indexed for this token.
void SizeElements(Token& t) {
  uint16 n = t.key.mnCount;
  if (IsTextType(t.key.mnType))
    t.texts.assign(n, std::string());
  else if (IsTripleType(t.key.mnType))
    t.triples.assign(n, cJQTokenTriple());
  else
    t.numbers.assign(n, 0);
}

// Copies the raw bytes of a value into a zeroed 64-bit slot without sign extension: a sint8 of -1
// is kept as 0xFF on a little-endian machine. T may be at most eight bytes wide.
template <class T>
uint64 Bits(T v) {
  uint64 out = 0;
  std::memcpy(&out, &v, sizeof v);
  return out;
}

// Undoes Bits for a type of the same width. Some readers store unsigned values by plain assignment
// instead, which gives the same slot only in little-endian byte order.
template <class T>
T FromBits(uint64 b) {
  T v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Reads and writes the values of one token stream in one form. The position
// starts just after the tag; reads are checked against the record's size.
class cCodec {
 public:
  // A codec works in one direction: the stream for the other is null, and a writer passes size 0
  // because only reads look at it. The stream pointers are borrowed and must outlive the codec.
  cCodec(cJQIStream* in, cJQOStream* out, uint32 size) : mpIn(in), mpOut(out), mnSize(size) {}
  virtual ~cCodec() = default;
  virtual bool ReadKey(cJQTokenKey& key) = 0;
  virtual bool ReadElement(Token& t, uint32 i) = 0;
  virtual bool WriteKey(const cJQTokenKey& key, const std::string& name) = 0;
  virtual bool WriteElement(const Token& t, uint32 i) = 0;

 protected:
  cJQIStream* mpIn;
  cJQOStream* mpOut;
  uint32 mnSize;
  // Counted in 64 bits so that adding to it cannot wrap before it is compared with the 32-bit
  // size.
  uint64 mnPosition = 4;
};

class cBinaryCodec final : public cCodec {
 public:
  using cCodec::cCodec;
  // Claims bytes before they are read. The comparison is strict because the end marker's value is
  // still to come after whatever is being read: in a record with no tokens, 4 tag bytes, 8 key
  // bytes and 4 value bytes make 16, and claiming the end key gives 12 < 16.
  bool Need(uint32 bytes) {
    mnPosition += bytes;
    return mnPosition < mnSize;
  }
  // Eight bytes: a 32-bit id, then a 16-bit type and a 16-bit count. WriteKey must keep the same
  // order.
  bool ReadKey(cJQTokenKey& key) override {
    return Need(8) && mpIn->ReadUInt32(key.mnId) && mpIn->ReadUInt16(key.mnType) &&
           mpIn->ReadUInt16(key.mnCount);
  }
  // The element's slot must already exist, sized by MakeToken. Signed and floating values go
  // through Bits, so that FromBits returns them unchanged.
  bool ReadElement(Token& t, uint32 i) override {
    switch (t.key.mnType) {
      case kTokenUInt8: { uint8 v; if (!Need(1) || !mpIn->ReadUInt8(v)) return false; t.numbers[i] = v; return true; }
      case kTokenInt8: { sint8 v; if (!Need(1) || !mpIn->ReadInt8(v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenUInt16: { uint16 v; if (!Need(2) || !mpIn->ReadUInt16(v)) return false; t.numbers[i] = v; return true; }
      case kTokenInt16: { sint16 v; if (!Need(2) || !mpIn->ReadInt16(v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenUInt32: { uint32 v; if (!Need(4) || !mpIn->ReadUInt32(v)) return false; t.numbers[i] = v; return true; }
      case kTokenInt32: { sint32 v; if (!Need(4) || !mpIn->ReadInt32(v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenFloat32: { float32 v; if (!Need(4) || !mpIn->ReadFloat32(v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenInt64: { sint64 v; if (!Need(8) || !mpIn->ReadInt64(v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenUInt64: { uint64 v; if (!Need(8) || !mpIn->ReadUInt64(v)) return false; t.numbers[i] = v; return true; }
      case kTokenFloat64: { float64 v; if (!Need(8) || !mpIn->ReadFloat64(v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenTriple: {
        cJQTokenTriple& tr = t.triples[i];
        return Need(12) && mpIn->ReadUInt32(tr.mnWords[0]) && mpIn->ReadUInt32(tr.mnWords[1]) &&
               mpIn->ReadUInt32(tr.mnWords[2]);
      }
      case kTokenText: {
        cJQString s;
        if (!mpIn->ReadString(s)) return false;
        // The length is known only once the string has been read, so the size check comes
        // afterwards. Four more bytes are counted besides the characters: a text of 10 moves the
        // position by 14.
        mnPosition += s.Length() + 4ull;
        if (mnPosition > mnSize) return false;
        t.texts[i] = s.StdString();
        return true;
      }
      default:
        return false;
    }
  }
  // The binary form has no place for the token's name, so names reach only the text form.
  bool WriteKey(const cJQTokenKey& key, const std::string&) override {
    return mpOut->WriteUInt32(key.mnId) && mpOut->WriteUInt16(key.mnType) &&
           mpOut->WriteUInt16(key.mnCount);
  }
  bool WriteElement(const Token& t, uint32 i) override {
    // Texts and triples leave the numbers vector empty, so indexing it for them would run out of
    // bounds.
    uint64 b = t.key.mnType == kTokenText || t.key.mnType == kTokenTriple ? 0 : t.numbers[i];
    switch (t.key.mnType) {
      case kTokenUInt8: return mpOut->WriteUInt8(static_cast<uint8>(b));
      case kTokenInt8: return mpOut->WriteInt8(FromBits<sint8>(b));
      case kTokenUInt16: return mpOut->WriteUInt16(static_cast<uint16>(b));
      case kTokenInt16: return mpOut->WriteInt16(FromBits<sint16>(b));
      case kTokenUInt32: return mpOut->WriteUInt32(static_cast<uint32>(b));
      case kTokenInt32: return mpOut->WriteInt32(FromBits<sint32>(b));
      case kTokenFloat32: return mpOut->WriteFloat32(FromBits<float32>(b));
      case kTokenInt64: return mpOut->WriteInt64(FromBits<sint64>(b));
      case kTokenUInt64: return mpOut->WriteUInt64(b);
      case kTokenFloat64: return mpOut->WriteFloat64(FromBits<float64>(b));
      case kTokenTriple: {
        const cJQTokenTriple& tr = t.triples[i];
        return mpOut->WriteUInt32(tr.mnWords[0]) && mpOut->WriteUInt32(tr.mnWords[1]) &&
               mpOut->WriteUInt32(tr.mnWords[2]);
      }
      case kTokenText: {
        cJQString s(t.texts[i].c_str(), static_cast<uint32>(t.texts[i].size()));
        return mpOut->WriteString(s);
      }
      default:
        return false;
    }
  }
};

class cTextCodec final : public cCodec {
 public:
  using cCodec::cCodec;

  // One field up to the delimiter: line feeds dropped, tabs and carriage
  // returns made blanks, ';' starts a comment up to the next carriage return;
  // trimmed of blanks and tabs.
  bool Field(char delimiter, std::string& out) {
    out.clear();
    bool comment = false;
    for (;;) {
      // Running out of bytes before the delimiter is a failure, so even the last value needs one
      // after it; WriteElement ends each value with a comma for this.
      if (mnPosition >= mnSize) return false;
      char c;
      if (!mpIn->ReadBytes(&c, 1)) return false;
      ++mnPosition;
      // Delimiters inside a comment are ignored. The carriage return that ends the comment goes on
      // through the tests below and becomes a blank.
      if (comment) {
        if (c != '\r') continue;
        comment = false;
      }
      if (c == delimiter) break;
      if (c == ';') {
        comment = true;
        continue;
      }
      if (c == '\n') continue;
      if (c == '\t' || c == '\r') c = ' ';
      out += c;
    }
    // For " 12 " the first kept character is at 1 and the last at 2, so two characters remain. A
    // field of nothing but blanks becomes empty and still counts as read.
    size_t b = out.find_first_not_of(" \t");
    if (b == std::string::npos) {
      out.clear();
    } else {
      out = out.substr(b, out.find_last_not_of(" \t") - b + 1);
    }
    return true;
  }

  // The format must name exactly the type of value, since sscanf writes through the pointer
  // unchecked. An empty field converts nothing, so it fails and leaves 0; characters after a
  // leading number are ignored, so "12ab" gives 12.
  template <class T>
  bool Scan(char delimiter, const char* format, T& value) {
    std::string f;
    if (!Field(delimiter, f)) return false;
    if (std::sscanf(f.c_str(), format, &value) != 1) {
      value = 0;
      return false;
    }
    return true;
  }

  bool ReadKey(cJQTokenKey& key) override {
    std::string ignored;
    int id = 0;
    unsigned type = 0, count = 0;
    // In "Size[ 5, 3, 2 ]= " the first field drops the name with any blanks before it, the next
    // three give id 5, type 3 and count 2, and the last skips what stands between the bracket and
    // the equals sign.
    if (!Field('[', ignored) || !Scan(',', "%d", id) || !Scan(',', "%u", type) ||
        !Scan(']', "%u", count) || !Field('=', ignored))
      return false;
    // Ids are printed and scanned as signed numbers, so 0xFFFFFFFF travels as -1 and comes back
    // the same.
    key.mnId = static_cast<uint32>(id);
    key.mnType = static_cast<uint16>(type);
    key.mnCount = static_cast<uint16>(count);
    return true;
  }

  bool ReadElement(Token& t, uint32 i) override {
    switch (t.key.mnType) {
      case kTokenUInt8:
      // %u also takes a minus sign and wraps: "-1" is scanned as 0xFFFFFFFF and masked to 0xFF,
      // which FromBits reads as -1 for a signed token.
      case kTokenInt8: { unsigned v; if (!Scan(',', "%u", v)) return false; t.numbers[i] = v & 0xFF; return true; }
      case kTokenUInt16:
      case kTokenInt16: { unsigned v; if (!Scan(',', "%u", v)) return false; t.numbers[i] = v & 0xFFFF; return true; }
      case kTokenUInt32: { unsigned v; if (!Scan(',', "%u", v)) return false; t.numbers[i] = v; return true; }
      case kTokenInt32: { int v; if (!Scan(',', "%d", v)) return false; t.numbers[i] = Bits(static_cast<sint32>(v)); return true; }
      case kTokenFloat32: { double v; if (!Scan(',', "%lf", v)) return false; t.numbers[i] = Bits(static_cast<float32>(v)); return true; }
      case kTokenInt64: { long long v; if (!Scan(',', "%lld", v)) return false; t.numbers[i] = Bits(static_cast<sint64>(v)); return true; }
      case kTokenUInt64: { unsigned long long v; if (!Scan(',', "%llu", v)) return false; t.numbers[i] = v; return true; }
      case kTokenFloat64: { double v; if (!Scan(',', "%lf", v)) return false; t.numbers[i] = Bits(v); return true; }
      case kTokenTriple: {
        cJQTokenTriple& tr = t.triples[i];
        // A triple takes three comma-ended fields for one element, matching the three numbers that
        // WriteElement prints.
        for (int w = 0; w < 3; ++w) {
          unsigned v;
          if (!Scan(',', "%u", v)) return false;
          tr.mnWords[w] = v;
        }
        return true;
      }
      case kTokenText:
        // Text passes through the same field rules as numbers, so blanks at its ends are trimmed
        // and line breaks are not kept.
        return Field(',', t.texts[i]);
      default:
        return false;
    }
  }

  bool Put(const std::string& s) { return mpOut->WriteBytes(s.data(), static_cast<uint32>(s.size())); }

  // Starts each token on a new line. The name is joined on outside the buffer, so its length is
  // not limited by it; ReadKey discards both the line break and the name.
  bool WriteKey(const cJQTokenKey& key, const std::string& name) override {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[ %d, %d, %d ]= ", static_cast<int>(key.mnId),
                  key.mnType, key.mnCount);
    return Put("\r\n" + name + buffer);
  }

  bool WriteElement(const Token& t, uint32 i) override {
    // Holds the longest number printed here: the largest float32 takes 39 digits before the point
    // under %f.
    char buffer[400];
    uint64 b = t.key.mnType == kTokenText || t.key.mnType == kTokenTriple ? 0 : t.numbers[i];
    switch (t.key.mnType) {
      case kTokenUInt8:
      case kTokenUInt16:
      case kTokenUInt32: std::snprintf(buffer, sizeof buffer, "%u, ", static_cast<unsigned>(b)); break;
      case kTokenInt8: std::snprintf(buffer, sizeof buffer, "%d, ", FromBits<sint8>(b)); break;
      case kTokenInt16: std::snprintf(buffer, sizeof buffer, "%d, ", FromBits<sint16>(b)); break;
      case kTokenInt32: std::snprintf(buffer, sizeof buffer, "%d, ", FromBits<sint32>(b)); break;
      case kTokenFloat32: std::snprintf(buffer, sizeof buffer, "%f, ", static_cast<double>(FromBits<float32>(b))); break;
      case kTokenInt64: std::snprintf(buffer, sizeof buffer, "%" PRId64 ", ", FromBits<sint64>(b)); break;
      case kTokenUInt64: std::snprintf(buffer, sizeof buffer, "%" PRIu64 ", ", b); break;
      case kTokenFloat64: std::snprintf(buffer, sizeof buffer, "%g, ", FromBits<float64>(b)); break;
      case kTokenTriple: {
        const cJQTokenTriple& tr = t.triples[i];
        std::snprintf(buffer, sizeof buffer, "%u, %u, %u, ", tr.mnWords[0], tr.mnWords[1], tr.mnWords[2]);
        break;
      }
      // Text has no fixed bound, so it bypasses the buffer.
      case kTokenText: return Put(t.texts[i] + ", ");
      default: return false;
    }
    return Put(buffer);
  }
};

}  // namespace

cJQTokenStream::cJQTokenStream() = default;

// Closing here means that dropping the last reference to a created stream also writes it out.
cJQTokenStream::~cJQTokenStream() { Close(); }

// A refused id leaves the output pointer as it was and adds no reference. On success the caller
// owns one reference and must release it.
bool cJQTokenStream::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQTokenStream) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

// A count of 0 or 1 both mean the last holder, so an object that nobody has added a reference to
// is also deleted by one Release. The deletion runs Close through the destructor.
uint32 cJQTokenStream::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQTokenStream::Open(cIJQUnknown* recordStream) {
  if (mbOpen || !recordStream) return false;
  auto in = Query<cJQIStream>(recordStream, kIIDJQIStream);
  uint32 tag = 0;
  // A missing input stream or a failed read is passed on as tag 0. After a good read the stream
  // stands just past the tag, where the codecs expect it.
  if (!in || !in->ReadUInt32(tag)) tag = 0;
  return OpenWithFormat(recordStream, tag);
}

// For callers that have already read the tag themselves; the record must stand right after it, as
// nothing here rewinds.
bool cJQTokenStream::OpenWithFormat(cIJQUnknown* recordStream, uint32 tag) {
  if (mbOpen || !recordStream) return false;
  recordStream->AddRef();
  mpRecord = recordStream;
  // Cleared before Read, because a failed Read leads to Close, which must then release the record
  // without writing to it. Close also discards the tokens loaded up to the failure.
  mbWriteOnClose = false;
  mbOpen = Read(tag);
  if (!mbOpen) Close();
  return mbOpen;
}

bool cJQTokenStream::Read(uint32 tag) {
  if (tag == kTokenFormatText)
    mbText = true;
  else if (tag == kTokenFormatBinary)
    mbText = false;
  else
    return false;
  mnFormat = tag;
  auto in = Query<cJQIStream>(mpRecord, kIIDJQIStream);
  auto record = Query<cIJQDBRecord>(mpRecord, kIIDJQDBRecord);
  if (!in || !record) return false;
  // Declared after the input stream holder, so it is destroyed first and never holds a pointer to
  // a released stream.
  std::unique_ptr<cCodec> codec;
  if (mbText)
    codec.reset(new cTextCodec(in.get(), nullptr, record->GetSize()));
  else
    codec.reset(new cBinaryCodec(in.get(), nullptr, record->GetSize()));
  for (;;) {
    cJQTokenKey key;
    // Data that ends without the end marker fails here, so a cut-off record is not accepted as a
    // shorter one.
    if (!codec->ReadKey(key)) return false;
    // The marker's own value is left unread.
    if (key.mnId == kTokenEndId) return true;
    // Fails for a zero count, an unknown type or an exact repeat of a key; the same id with
    // another type or count replaces the earlier token.
    Token* t = MakeToken(key);
    if (!t) return false;
    for (uint32 i = 0; i < key.mnCount; ++i)
      if (!codec->ReadElement(*t, i)) return false;
  }
}

// Writes nothing yet. A tag other than the text one selects the binary codec, and the tag itself
// is stored unchanged for Close to write.
bool cJQTokenStream::Create(cIJQUnknown* recordStream, uint32 tag) {
  if (mbOpen || !recordStream) return false;
  recordStream->AddRef();
  mpRecord = recordStream;
  mnFormat = tag;
  mbText = tag == kTokenFormatText;
  mbWriteOnClose = true;
  mbOpen = true;
  return true;
}

bool cJQTokenStream::CreateText(cIJQUnknown* recordStream) {
  return Create(recordStream, kTokenFormatText);
}

bool cJQTokenStream::CreateBinary(cIJQUnknown* recordStream) {
  return Create(recordStream, kTokenFormatBinary);
}

// Writes a created stream, then lets go of the record and empties the token table. A second call
// finds no record and does nothing more, so an explicit Close followed by the destructor writes
// once.
void cJQTokenStream::Close() {
  if (mpRecord && mbWriteOnClose) {
    auto out = Query<cJQOStream>(mpRecord, kIIDJQOStream);
    // The tag must come first, since the format is chosen from it before a codec exists.
    if (out && out->WriteUInt32(mnFormat)) {
      std::unique_ptr<cCodec> codec;
      if (mbText)
        codec.reset(new cTextCodec(nullptr, out.get(), 0));
      else
        codec.reset(new cBinaryCodec(nullptr, out.get(), 0));
      bool ok = true;
      // The first refused write ends both loops, and the end marker is then left out.
      for (auto it = mTokens.begin(); ok && it != mTokens.end(); ++it) {
        const Token& t = *it->second;
        ok = codec->WriteKey(t.key, t.name);
        for (uint32 i = 0; ok && i < t.key.mnCount; ++i) ok = codec->WriteElement(t, i);
      }
      if (ok) {
        Token end;
        // The marker is written as an ordinary token with one 32-bit zero. In the binary form
        // those four bytes keep the position below the record size while the marker's key is being
        // read.
        end.key = {kTokenEndId, kTokenUInt32, 1};
        end.numbers.assign(1, 0);
        ok = codec->WriteKey(end.key, "TK_TKR_End") && codec->WriteElement(end, 0);
      }
    }
  }
  // Released only after writing, because this may be the last reference to the record.
  if (mpRecord) mpRecord->Release();
  mpRecord = nullptr;
  mTokens.clear();
  mbOpen = false;
  mbWriteOnClose = false;
}

// Works only between opening and Close: without a record the query yields an empty holder and the
// result is false.
bool cJQTokenStream::GetRecordKey(cJQResourceKey* out) {
  auto record = Query<cIJQDBRecord>(mpRecord, kIIDJQDBRecord);
  if (!record || !out || !record->GetKey()) return false;
  *out = *record->GetKey();
  return true;
}

// The table holds one token per id, so a request must also agree in type and count: with id 5
// stored as two elements, asking for three finds nothing.
Token* cJQTokenStream::Find(const cJQTokenKey& key) {
  auto it = mTokens.find(key.mnId);
  if (it == mTokens.end()) return nullptr;
  Token* t = it->second.get();
  return t->key.mnType == key.mnType && t->key.mnCount == key.mnCount ? t : nullptr;
}

Token* cJQTokenStream::MakeToken(const cJQTokenKey& key) {
  // The accepted range spans the twelve types that the codecs handle, and a token has at least one
  // element.
  if (key.mnCount == 0 || key.mnType < 1 || key.mnType > 12) return nullptr;
  auto it = mTokens.find(key.mnId);
  if (it != mTokens.end()) {
    if (it->second->key.mnType == key.mnType && it->second->key.mnCount == key.mnCount)
      return nullptr;  // a repeated key
    // Destroys the earlier token with its values, so a pointer to it must not be used after this.
    mTokens.erase(it);
  }
  auto t = std::make_unique<Token>();
  t->key = key;
  SizeElements(*t);
  // Taken before the owner moves into the table; it stays valid until the token is replaced or the
  // stream closes.
  Token* raw = t.get();
  mTokens.emplace(key.mnId, std::move(t));
  return raw;
}

// Used by the setters. If the id exists with another type or count, the old token and its values
// are replaced by a fresh one.
Token* cJQTokenStream::FindOrMake(const cJQTokenKey& key) {
  Token* t = Find(key);
  return t ? t : MakeToken(key);
}

bool cJQTokenStream::HasToken(const cJQTokenKey& key) { return Find(key) != nullptr; }

// The token must exist already, so set a value first. The name only appears in front of the key in
// the text form.
bool cJQTokenStream::SetTokenName(const cJQTokenKey& key, const cIJQString& name) {
  Token* t = Find(key);
  if (!t) return false;
  t->name.assign(name.Data(), name.Length());
  return true;
}

// The accessor's type must equal the token's, as no conversion is done. On failure the caller's
// variable is untouched.
template <class T>
bool cJQTokenStream::GetNumber(const cJQTokenKey& key, uint16 type, T& out, uint32 index) {
  Token* t = Find(key);
  if (!t || index >= t->key.mnCount || t->key.mnType != type) return false;
  out = FromBits<T>(t->numbers[index]);
  return true;
}

// Makes the token on first use with all elements zero: setting index 1 of a new two-element key
// leaves element 0 at 0.
template <class T>
bool cJQTokenStream::SetNumber(const cJQTokenKey& key, uint16 type, T value, uint32 index) {
  Token* t = FindOrMake(key);
  if (!t || index >= t->key.mnCount || t->key.mnType != type) return false;
  t->numbers[index] = Bits(value);
  return true;
}

bool cJQTokenStream::GetUInt8(const cJQTokenKey& k, uint8& o, uint32 i) { return GetNumber(k, kTokenUInt8, o, i); }
// Signed 8-bit and 16-bit values share the unsigned token types, so the key must name the unsigned
// type. A stored 255 comes back here as -1.
bool cJQTokenStream::GetInt8(const cJQTokenKey& k, sint8& o, uint32 i) { return GetNumber(k, kTokenUInt8, o, i); }
bool cJQTokenStream::GetUInt16(const cJQTokenKey& k, uint16& o, uint32 i) { return GetNumber(k, kTokenUInt16, o, i); }
bool cJQTokenStream::GetInt16(const cJQTokenKey& k, sint16& o, uint32 i) { return GetNumber(k, kTokenUInt16, o, i); }
bool cJQTokenStream::GetUInt32(const cJQTokenKey& k, uint32& o, uint32 i) { return GetNumber(k, kTokenUInt32, o, i); }
bool cJQTokenStream::GetInt32(const cJQTokenKey& k, sint32& o, uint32 i) { return GetNumber(k, kTokenInt32, o, i); }
// Both 64-bit accessors use the signed token type, so a value of 2^63 or more appears negative in
// the text form yet returns with the same bits.
bool cJQTokenStream::GetUInt64(const cJQTokenKey& k, uint64& o, uint32 i) { return GetNumber(k, kTokenInt64, o, i); }
bool cJQTokenStream::GetInt64(const cJQTokenKey& k, sint64& o, uint32 i) { return GetNumber(k, kTokenInt64, o, i); }
bool cJQTokenStream::GetFloat32(const cJQTokenKey& k, float32& o, uint32 i) { return GetNumber(k, kTokenFloat32, o, i); }
bool cJQTokenStream::SetUInt8(const cJQTokenKey& k, uint8 v, uint32 i) { return SetNumber(k, kTokenUInt8, v, i); }
bool cJQTokenStream::SetInt8(const cJQTokenKey& k, sint8 v, uint32 i) { return SetNumber(k, kTokenUInt8, static_cast<uint8>(v), i); }
bool cJQTokenStream::SetUInt16(const cJQTokenKey& k, uint16 v, uint32 i) { return SetNumber(k, kTokenUInt16, v, i); }
bool cJQTokenStream::SetInt16(const cJQTokenKey& k, sint16 v, uint32 i) { return SetNumber(k, kTokenUInt16, static_cast<uint16>(v), i); }
bool cJQTokenStream::SetUInt32(const cJQTokenKey& k, uint32 v, uint32 i) { return SetNumber(k, kTokenUInt32, v, i); }
bool cJQTokenStream::SetInt32(const cJQTokenKey& k, sint32 v, uint32 i) { return SetNumber(k, kTokenInt32, v, i); }
bool cJQTokenStream::SetUInt64(const cJQTokenKey& k, uint64 v, uint32 i) { return SetNumber(k, kTokenInt64, v, i); }
bool cJQTokenStream::SetInt64(const cJQTokenKey& k, sint64 v, uint32 i) { return SetNumber(k, kTokenInt64, v, i); }
bool cJQTokenStream::SetFloat32(const cJQTokenKey& k, float32 v, uint32 i) { return SetNumber(k, kTokenFloat32, v, i); }

bool cJQTokenStream::GetText(const cJQTokenKey& key, cIJQString& out, uint32 index) {
  Token* t = Find(key);
  if (!t || index >= t->key.mnCount || t->key.mnType != kTokenText) return false;
  out.AssignCString(t->texts[index].c_str());
  return true;
}

// Copies by length, so the value need not end with a zero.
bool cJQTokenStream::SetText(const cJQTokenKey& key, const cIJQString& value, uint32 index) {
  Token* t = FindOrMake(key);
  if (!t || index >= t->key.mnCount || t->key.mnType != kTokenText) return false;
  t->texts[index].assign(value.Data(), value.Length());
  return true;
}

bool cJQTokenStream::GetTriple(const cJQTokenKey& key, cJQTokenTriple& out, uint32 index) {
  Token* t = Find(key);
  if (!t || index >= t->key.mnCount || t->key.mnType != kTokenTriple) return false;
  out = t->triples[index];
  return true;
}

// Replaces all three words of the element together.
bool cJQTokenStream::SetTriple(const cJQTokenKey& key, const cJQTokenTriple& value, uint32 index) {
  Token* t = FindOrMake(key);
  if (!t || index >= t->key.mnCount || t->key.mnType != kTokenTriple) return false;
  t->triples[index] = value;
  return true;
}

// ---- resource factory ----

bool cJQTokenResourceFactory::CreateResource(uint32 clsid, uint32 iid, void** out) {
  cIJQCOM* com = JQCOMInstance();
  return com && com->CreateObject(clsid, iid, out);
}

// Moves the stream past the tag, which is where OpenWithFormat needs it. A result of 0 stands for
// no input stream or a failed read.
uint32 cJQTokenResourceFactory::ReadFormatTag(cIJQUnknown* recordStream) {
  auto in = Query<cJQIStream>(recordStream, kIIDJQIStream);
  uint32 tag = 0;
  if (!in || !in->ReadUInt32(tag)) return 0;
  return tag;
}

bool cJQTokenResourceFactory::ReadResource(cIJQUnknown* resource, cIJQUnknown* recordStream) {
  // Asked first, so a resource that cannot take tokens leaves the record unread.
  auto serializable = Query<cIJQTokenSerializable>(resource, kIIDJQTokenSerializable);
  if (!serializable) return false;
  uint32 tag = ReadFormatTag(recordStream);
  if (tag == 0) return false;
  cJQRefPtr<cJQTokenStream> tokens(new cJQTokenStream());
  bool ok = tokens->OpenWithFormat(recordStream, tag);
  if (ok) ok = serializable->ReadTokens(tokens.get());
  return ok;
}

// The resource chooses the form and fills the stream with tokens. The bytes go out only when the
// token stream closes, which its destructor does once the last reference is gone, after the result
// has been settled.
bool cJQTokenResourceFactory::WriteResource(cIJQUnknown* resource, cIJQUnknown* recordStream) {
  auto serializable = Query<cIJQTokenSerializable>(resource, kIIDJQTokenSerializable);
  if (!serializable) return false;
  cJQRefPtr<cJQTokenStream> tokens(new cJQTokenStream());
  bool ok = serializable->WantsText() ? tokens->CreateText(recordStream)
                                      : tokens->CreateBinary(recordStream);
  if (ok) ok = serializable->WriteTokens(tokens.get());
  return ok;
}
