/*
 * Reads and writes property maps in a binary and an XML form, and makes the sets that carry those
 * maps as resources. Two key adapters, for names and for 32-bit ids, plug into one binary and one
 * XML serializer template, so both kinds of map share the same code. A set's Read looks at the
 * stream to choose the form, while Write is told it; both then pass the work to a serializer that
 * the set creates once and keeps. The factory sits on top: a record's type picks the kind of set,
 * and when saving also the form. Maps, records and streams are reached through QueryInterface, and
 * the reference holders returned by Query release them on every path.
 */
#include "framework/util/JQPropertySet.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQPropsText.h"
#include "framework/util/JQStream.h"
#include "framework/util/JQXmlReader.h"
#include "framework/util/JQXmlWriter.h"

namespace {

// ---- key kinds ----

struct StringKeys {
  using Map = cIJQPropertyMapString;
  using Key = std::string;
  // These three constants tie a key kind to its map interface and stored form. Both readers
  // compare what they find with kMagic or kRoot and refuse a mismatch, so changing either makes
  // existing data unreadable.
  static constexpr uint32 kIID = kIIDJQPropertyMapString;
  static constexpr uint32 kMagic = kPropertySetStringMagic;
  static constexpr const char* kRoot = "cJQPropertySetString";
  static bool SetValue(Map* m, const Key& k, const AnyValue& v) { return m->SetValue(k.c_str(), v); }
  static AnyValue* GetValue(Map* m, const Key& k) { return m->GetValue(k.c_str()); }
  static Key FromText(const std::string& text) { return text; }
  static std::string ToText(const Key& k) { return k; }
  // Visits every entry in key order through the map interface.
  template <class F>
  static bool ForEach(Map* m, F f) {
    // The value pointer is borrowed from the map and is not released here. An empty map gives true
    // without calling f; a false from f stops the walk at once and becomes the result.
    cJQString key;
    AnyValue* value = nullptr;
    for (bool ok = m->GetFirst(&key, &value); ok; ok = m->GetNext(&key, &value))
      if (!f(std::string(key.Data(), key.Length()), *value)) return false;
    return true;
  }
};

// Adapter for id keys, with the same members as StringKeys so that the serializer templates
// compile against either one. In XML an id is hexadecimal text, in binary a plain 32-bit number.
struct Uint32Keys {
  using Map = cIJQPropertyMapUint32;
  using Key = uint32;
  static constexpr uint32 kIID = kIIDJQPropertyMapUint32;
  static constexpr uint32 kMagic = kPropertySetUint32Magic;
  static constexpr const char* kRoot = "cJQPropertySetUint32";
  static bool SetValue(Map* m, Key k, const AnyValue& v) { return m->SetValue(k, v); }
  static AnyValue* GetValue(Map* m, Key k) { return m->GetValue(k); }
  static Key FromText(const std::string& text) { return JQPropsHexToUint32(text.c_str()); }
  static std::string ToText(Key k) {
    char buffer[16];
    // Eight padded digits after the prefix: 255 becomes 0x000000ff. That is ten characters and the
    // closing zero, which fits the 16-byte buffer.
    std::snprintf(buffer, sizeof buffer, "0x%08x", k);
    return buffer;
  }
  template <class F>
  static bool ForEach(Map* m, F f) {
    uint32 key = 0;
    AnyValue* value = nullptr;
    for (bool ok = m->GetFirst(&key, &value); ok; ok = m->GetNext(&key, &value))
      if (!f(key, *value)) return false;
    return true;
  }
};

// Asks an object for an interface; the holder releases it.
template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  // Attach takes over the reference that a successful QueryInterface has added, so no second
  // AddRef is made. A null object or a refused interface gives an empty holder, which callers test
  // before use.
  cJQRefPtr<T> holder;
  void* p = nullptr;
  if (object && object->QueryInterface(iid, &p)) holder.Attach(static_cast<T*>(p));
  return holder;
}

// Reads a 32-bit length and that many bytes in bounded pieces, so a corrupt
// length never allocates more than the bytes actually present.
bool ReadText(cJQIStream& s, std::string& out) {
  // A length of 10000 is read as pieces of 4096, 4096 and 1808 bytes. If a piece fails the result
  // is false, and the text holds only the pieces read before it.
  out.clear();
  uint32 n = 0;
  if (!s.ReadUInt32(n)) return false;
  char piece[4096];
  while (n > 0) {
    uint32 chunk = n < sizeof piece ? n : static_cast<uint32>(sizeof piece);
    if (!s.ReadBytes(piece, chunk)) return false;
    out.append(piece, chunk);
    n -= chunk;
  }
  return true;
}

// Writes the form ReadText expects. For the five bytes a, b, zero, c, d it stores the length 2 and
// then a and b. Length and bytes must agree, or the reader would start the next field at the wrong
// place.
bool WriteText(cJQOStream& s, const char* text, size_t size) {
  // The stored length counts up to the text's first zero byte.
  uint32 n = static_cast<uint32>(strnlen(text, size));
  return s.WriteUInt32(n) && s.WriteBytes(text, n);
}

// The overloads let the binary serializer handle both key kinds with the same call: a name is
// stored as length and bytes, an id as four bytes.
bool WriteKey(cJQOStream& s, const std::string& k) { return WriteText(s, k.data(), k.size()); }
bool WriteKey(cJQOStream& s, uint32 k) { return s.WriteUInt32(k); }
bool ReadKey(cJQIStream& s, std::string& k) { return ReadText(s, k); }
bool ReadKey(cJQIStream& s, uint32& k) { return s.ReadUInt32(k); }

// Cuts a record to the position the writer reached.
void TrimRecord(cIJQUnknown& stream) {
  // Without the cut, saving 320 bytes over a 500-byte record would leave 180 old bytes at the end,
  // and the XML reader, which takes everything up to the record's size, would parse them too. A
  // stream that is not a record is left as it is.
  auto record = Query<cIJQDBRecord>(&stream, kIIDJQDBRecord);
  if (record) record->SetSize(record->GetPosition());
}

// Shared reference counting for the serializers. The count starts at 0, so a user must AddRef
// before anything makes a balanced AddRef and Release pair, because that pair alone would delete
// the object.
class cSerializerBase : public cIJQPropertySerializer {
 public:
  virtual ~cSerializerBase() = default;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount <= 1) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }

 protected:
  uint32 mnRefCount = 0;
};

// ---- binary form ----

template <class K>
class cBinarySerializer final : public cSerializerBase {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQPropertySerializer) return false;
    *out = static_cast<cIJQPropertySerializer*>(this);
    AddRef();
    return true;
  }

  // Writes a 10-byte header (magic, version, count), then for each entry its type, key and value.
  // A name-keyed entry "ab" holding a signed integer takes 4 + 4 + 2 + 4 = 14 bytes. The unnamed
  // flag is ignored, since the class itself fixes the form.
  bool Write(cJQOStream& s, cIJQUnknown* mapObject, bool) override {
    auto map = Query<typename K::Map>(mapObject, K::kIID);
    // A map without entries is not written at all: the stream stays untouched and the caller gets
    // false.
    if (!map || map->GetCount() == 0) return false;
    if (!s.WriteUInt32(K::kMagic) || !s.WriteUInt16(2) || !s.WriteUInt32(map->GetCount()))
      return false;
    // The count is already in the stream, so an entry cannot be skipped: the reader would then
    // look for one more than there is. An unknown value type or a failed write therefore ends the
    // whole write with false, with the bytes so far left in the stream.
    bool ok = K::ForEach(map.get(), [&](const typename K::Key& key, const AnyValue& v) {
      if (!s.WriteUInt32(v.GetTypeId()) || !WriteKey(s, key)) return false;
      switch (v.GetTypeId()) {
        case kAnyTypeString: {
          const auto& str = static_cast<const AnyString&>(v);
          return WriteText(s, str.GetText(), str.GetLength());
        }
        case kAnyTypeSint32: return s.WriteInt32(static_cast<const AnySint32&>(v).Get());
        case kAnyTypeFloat32: return s.WriteFloat32(static_cast<const AnyFloat32&>(v).Get());
        case kAnyTypeStringSet: {
          const auto& set = static_cast<const AnyStringSet&>(v);
          if (!s.WriteUInt32(set.Count())) return false;
          for (const std::string& e : set)
            if (!WriteText(s, e.data(), e.size())) return false;
          return true;
        }
        case kAnyTypeBoolean: return s.WriteUInt8(static_cast<const AnyBoolean&>(v).Get() ? 1 : 0);
        case kAnyTypeUint32: return s.WriteUInt32(static_cast<const AnyUint32&>(v).Get());
        default: return false;
      }
    });
    if (!ok) return false;
    TrimRecord(s);
    return true;
  }

  // Adds to the map without clearing it, so keys missing from the stream keep their values.
  // Entries stored before a failure also stay; a caller that needs all or nothing must read into a
  // fresh map.
  bool Read(cJQIStream& s, cIJQUnknown* mapObject) override {
    auto map = Query<typename K::Map>(mapObject, K::kIID);
    if (!map) return false;
    uint32 magic = 0, count = 0;
    // The magic also guards the key kind. An id-keyed form given to the name-keyed serializer
    // stops here, before its ids could be taken for text lengths.
    if (!s.ReadUInt32(magic) || magic != K::kMagic) return false;
    // Versions 0, 1 and 2 are all read with the same layout; 3 and above are refused. A change of
    // layout needs a new number and a branch on it here.
    if (!s.ReadUInt16(mnVersion) || mnVersion > 2) return false;
    if (!s.ReadUInt32(count)) return false;
    // No room is reserved for `count`: entries are read one at a time and a
    // truncated form ends at the first failed read.
    for (uint32 i = 0; i < count; ++i) {
      uint32 type = 0;
      typename K::Key key{};
      if (!s.ReadUInt32(type) || !ReadKey(s, key)) return false;
      switch (type) {
        case kAnyTypeString: {
          std::string text;
          if (!ReadText(s, text)) return false;
          K::SetValue(map.get(), key, AnyString(text.data(), static_cast<uint32>(text.size())));
          break;
        }
        case kAnyTypeSint32: {
          sint32 v = 0;
          if (!s.ReadInt32(v)) return false;
          K::SetValue(map.get(), key, AnySint32(v));
          break;
        }
        case kAnyTypeFloat32: {
          float32 v = 0;
          if (!s.ReadFloat32(v)) return false;
          K::SetValue(map.get(), key, AnyFloat32(v));
          break;
        }
        case kAnyTypeStringSet: {
          uint32 m = 0;
          if (!s.ReadUInt32(m)) return false;
          // The empty set is stored first, and the elements are then inserted through the value
          // the map gives back. If that value is missing or of another type, the texts are still
          // read and dropped, so that the stream stands at the next entry.
          K::SetValue(map.get(), key, AnyStringSet());
          AnyValue* stored = K::GetValue(map.get(), key);
          auto* set = stored && stored->GetTypeId() == kAnyTypeStringSet
                          ? static_cast<AnyStringSet*>(stored)
                          : nullptr;
          std::string text;
          for (uint32 j = 0; j < m; ++j) {
            if (!ReadText(s, text)) return false;
            if (set) set->Insert(text);
          }
          break;
        }
        case kAnyTypeBoolean: {
          uint8 v = 0;
          if (!s.ReadUInt8(v)) return false;
          K::SetValue(map.get(), key, AnyBoolean(v != 0));
          break;
        }
        case kAnyTypeUint32: {
          uint32 v = 0;
          if (!s.ReadUInt32(v)) return false;
          K::SetValue(map.get(), key, AnyUint32(v));
          break;
        }
        // Values carry no overall size, so an unknown type cannot be stepped over and reading has
        // to end.
        default:
          return false;
      }
    }
    return true;
  }

  uint16 GetVersion() const { return mnVersion; }

 private:
  uint16 mnVersion = 0;
};

// ---- XML form ----

inline bool EqualsNoCase(const char* a, const char* b) {
  // Folds only the letters A to Z, so the result does not depend on the locale. The zero test
  // comes after the comparison, so true is reached only when both texts end together. Neither
  // pointer may be null.
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

// Removes blanks and tabs at both ends but leaves line breaks. For a blank, "12" and a tab, b is 1
// and e is 2, so substr(1, 2) gives "12". Text of nothing but blanks gives an empty string.
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Writes the map through an XML writer and reads it back as the reader's content handler. Parse
// calls the handler methods, which move mnState and fill the map as elements close, so one object
// can read only one document at a time.
template <class K>
class cXMLSerializer final : public cSerializerBase, public cIJQXMLContentHandler {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQUnknown || iid == kIIDJQPropertySerializer)
      *out = static_cast<cIJQPropertySerializer*>(this);
    else if (iid == kIIDJQXMLContentHandler)
      *out = static_cast<cIJQXMLContentHandler*>(this);
    else
      return false;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cSerializerBase::AddRef(); }
  uint32 Release() override { return cSerializerBase::Release(); }

  bool Write(cJQOStream& s, cIJQUnknown* mapObject, bool) override {
    auto map = Query<typename K::Map>(mapObject, K::kIID);
    if (!map || map->GetCount() == 0) return false;
    cJQRefPtr<cIJQXMLWriter> writer;
    if (!JQCreateXMLWriter(kClsidJQXMLWriter, kIIDJQXMLWriter, writer.AsOutVoid())) return false;
    auto buffer = Query<cIJQXMLStringBuffer>(writer.get(), kIIDJQXMLStringBuffer);
    if (!buffer) return false;
    writer->StartDocument();
    writer->StartElement(K::kRoot);
    bool ok = K::ForEach(map.get(), [&](const typename K::Key& key, const AnyValue& v) {
      const uint32 type = v.GetTypeId();
      std::string text;
      // A value that converts to text becomes the text of its element, and a string set becomes a
      // list of Element children. A value that is neither fails the whole write.
      bool scalar = AnyValueToText(v, text);
      if (!scalar && type != kAnyTypeStringSet) return false;
      char typeText[16];
      std::snprintf(typeText, sizeof typeText, "0x%08x", type);
      // The string writer refuses only a key or text that XML cannot carry;
      // a document without it would lose the entry, one with it could not be
      // read back at all, so the whole write fails instead.
      // The same for an empty name: the reader refuses an entry without a key
      // and its end tag would end the set, losing every entry after it.
      const std::string keyText = K::ToText(key);
      if (keyText.empty()) return false;
      // Each step runs only if those before it succeeded. On reading, the type attribute alone
      // decides how the value is understood; the element's name is not checked.
      bool written = writer->StartElement(v.GetTypeName()) &&
                     writer->WriteAttribute("key", keyText.c_str()) &&
                     writer->WriteAttribute("type", typeText);
      if (scalar) {
        written = written && writer->WriteText(text.c_str());
      } else {
        for (const std::string& e : static_cast<const AnyStringSet&>(v)) {
          written = written && writer->StartElement("Element") && writer->WriteText(e.c_str()) &&
                    writer->EndElement("Element");
        }
      }
      return written && writer->EndElement(v.GetTypeName());
    });
    if (!ok) return false;
    writer->EndElement(K::kRoot);
    // The document is built completely in the writer's buffer first, so an entry that is refused
    // leaves the stream untouched.
    if (!s.WriteBytes(buffer->GetText(), buffer->GetLength())) return false;
    TrimRecord(s);
    return true;
  }

  bool Read(cJQIStream& s, cIJQUnknown* mapObject) override {
    auto map = Query<typename K::Map>(mapObject, K::kIID);
    if (!map) return false;
    std::vector<char> bytes;
    // A record is read from its current position to its end: size 100 at position 20 gives 80
    // bytes. The position check keeps the unsigned subtraction from wrapping. Other streams have
    // no known size here and are read byte by byte until a read fails.
    if (auto record = Query<cIJQDBRecord>(&s, kIIDJQDBRecord)) {
      uint32 size = record->GetSize(), position = record->GetPosition();
      if (position > size) return false;
      bytes.resize(size - position);
      if (!bytes.empty() && !s.ReadBytes(bytes.data(), static_cast<uint32>(bytes.size())))
        return false;
    } else {
      bytes.reserve(8096);
      char c;
      while (s.ReadBytes(&c, 1)) bytes.push_back(c);
    }
    cJQRefPtr<cIJQXMLReader> reader;
    if (!JQCreateXMLReaderObject(kClsidJQXMLReader, kIIDJQXMLReader, reader.AsOutVoid()))
      return false;
    if (!reader->SetContentHandler(this)) return false;
    // Each document starts from a clean state, whatever the last one left.
    mnState = 0;
    mpSet = nullptr;
    mpMap = map.get();
    bool ok = reader->Parse(bytes.data(), static_cast<uint32>(bytes.size()), true);
    // The reader must let go of this handler, and the borrowed pointers must be cleared, because
    // the map is only sure to be held while this method runs.
    reader->SetContentHandler(nullptr);
    mpMap = nullptr;
    mpSet = nullptr;
    return ok;
  }

  // Accepts an element only where the form allows it: the root first, then entries, then Element
  // children inside a string set. Anything else returns false, as does an element nested in a
  // plain value.
  bool StartElement(const char* name, const char** atts, sint32, sint32) override {
    switch (mnState) {
      case 0:
        if (!EqualsNoCase(name, K::kRoot)) return false;
        mnState = 1;
        return true;
      case 1: {
        mnType = 0;
        msKey.clear();
        // The attributes come as name and value pairs ended by a null pointer. Their order does
        // not matter, and unknown names are passed over.
        for (const char** a = atts; a[0] && a[1]; a += 2) {
          if (EqualsNoCase(a[0], "key"))
            msKey = a[1];
          else if (EqualsNoCase(a[0], "type"))
            mnType = JQPropsHexToUint32(a[1]);
        }
        // Type 0 stands for a missing attribute as well as for one that reads as zero. Key and
        // value are reset for each entry, so nothing carries over from the one before.
        if (msKey.empty() || mnType == 0) return false;
        mnState = 2;
        msValue.clear();
        if (mnType != kAnyTypeStringSet) return true;
        auto key = K::FromText(msKey);
        // A set is stored when its element opens, because its children must have a place to go.
        // Other values wait for EndElement, when their text is complete.
        if (K::SetValue(mpMap, key, AnyStringSet())) {
          AnyValue* v = K::GetValue(mpMap, key);
          if (v) {
            mpSet = v->GetTypeId() == kAnyTypeStringSet ? static_cast<AnyStringSet*>(v) : nullptr;
            return mpSet != nullptr;
          }
        }
        return false;
      }
      case 2:
        if (mpSet && EqualsNoCase(name, "Element")) {
          msValue.clear();
          mnState = 3;
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  // Steps back one level. For an entry with the text 42, StartElement goes from state 1 to 2,
  // CharacterData collects "42", and this method stores the value and returns to 1.
  bool EndElement(const char* name) override {
    switch (mnState) {
      case 1:
        mnState = 0;
        return true;
      case 2: {
        mnState = 1;
        // Only plain values lose the blanks around them; the elements of a set are inserted
        // exactly as collected.
        std::string text = Trimmed(msValue);
        auto key = K::FromText(msKey);
        if (mnType == kAnyTypeStringSet) {
          mpSet = nullptr;
          return true;
        }
        if (mnType != kAnyTypeString && mnType != kAnyTypeSint32 && mnType != kAnyTypeFloat32 &&
            mnType != kAnyTypeBoolean && mnType != kAnyTypeUint32)
          return false;
        AnyValue* v = AnyValueFromText(mnType, text.c_str());
        // Text that yields no value stores nothing for the key, and parsing goes on with the next
        // entry. The converted value belongs to this method, which deletes it after storing.
        if (v) K::SetValue(mpMap, key, *v);
        delete v;
        return true;
      }
      case 3:
        mnState = 2;
        if (mpSet && EqualsNoCase(name, "Element")) {
          mpSet->Insert(msValue);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  bool CharacterData(const char* bytes, sint32 length) override {
    // Text can arrive in several pieces, so it is appended: "12" and then "5" make "125". Text
    // between entries, such as indentation, falls in state 1 and is dropped. Between the children
    // of a set it is collected, but cleared when the next child opens.
    if (mnState == 2 || mnState == 3) msValue.append(bytes, static_cast<size_t>(length));
    return true;
  }
  // CDATA sections and declarations have no place in this form, so the handler answers false, as
  // it does for an unexpected element.
  bool StartCData() override { return false; }
  bool EndCData() override { return false; }
  bool InternalEntityDecl(const char*, const char*) override { return false; }
  bool NotationDecl(const char*, const char*, const char*, const char*) override { return false; }

 private:
  // 0 is outside the root, 1 inside it, 2 inside an entry and 3 inside an Element child of a
  // string set.
  sint32 mnState = 0;
  std::string msKey;
  std::string msValue;
  uint32 mnType = 0;
  // Borrowed from the map and set only while a string set's element is open. It is cleared when
  // that element ends, before another entry can change the map.
  AnyStringSet* mpSet = nullptr;
  typename K::Map* mpMap = nullptr;
};

// Serializer part of a set: picks the form and makes its serializer on first use.
cIJQPropertySerializer* SerializerFor(bool binaryForm, cIJQPropertySerializer*& xml, cIJQPropertySerializer*& binary,
                                      cIJQPropertySerializer* (*newXml)(), cIJQPropertySerializer* (*newBinary)()) {
  // A reference to the caller's own pointer, so the new serializer is remembered there and used
  // again next time. The AddRef is the owner's reference, which ReleaseSerializers gives back in
  // the set's destructor.
  cIJQPropertySerializer*& s = binaryForm ? binary : xml;
  if (!s) {
    s = binaryForm ? newBinary() : newXml();
    s->AddRef();
  }
  return s;
}

bool ReadSet(cJQIStream& stream, cIJQUnknown* map, cIJQPropertySerializer*& xml,
             cIJQPropertySerializer*& binary, cIJQPropertySerializer* (*newXml)(),
             cIJQPropertySerializer* (*newBinary)()) {
  bool isBinary = false;
  // Only a record can be rewound after the look at its first four bytes, so any other stream is
  // taken as XML. A record too short for those four bytes fails here. Either magic selects the
  // binary form, and the serializer then checks that it is the one for its keys.
  if (auto record = Query<cIJQDBRecord>(&stream, kIIDJQDBRecord)) {
    uint32 magic = 0;
    if (!stream.ReadUInt32(magic)) return false;
    if (!record->SeekTo(0)) return false;
    isBinary = magic == kPropertySetUint32Magic || magic == kPropertySetStringMagic;
  }
  return SerializerFor(isBinary, xml, binary, newXml, newBinary)->Read(stream, map);
}

bool WriteSet(cJQOStream& stream, cIJQUnknown* map, bool binaryForm, cIJQPropertySerializer*& xml,
              cIJQPropertySerializer*& binary, cIJQPropertySerializer* (*newXml)(),
              cIJQPropertySerializer* (*newBinary)()) {
  return SerializerFor(binaryForm, xml, binary, newXml, newBinary)->Write(stream, map, false);
}

}  // namespace

cIJQPropertySerializer* JQNewBinaryPropertySerializerString() {
  return new cBinarySerializer<StringKeys>();
}
cIJQPropertySerializer* JQNewBinaryPropertySerializerUint32() {
  return new cBinarySerializer<Uint32Keys>();
}
cIJQPropertySerializer* JQNewXMLPropertySerializerString() { return new cXMLSerializer<StringKeys>(); }
cIJQPropertySerializer* JQNewXMLPropertySerializerUint32() { return new cXMLSerializer<Uint32Keys>(); }

// ---- property sets ----

namespace {

// The faces every property set answers to: its own map, the serializer and
// the persist resource (also as the base interface).
template <class MapFace, class Set>
bool QuerySetFace(Set* set, uint32 iid, uint32 mapIID, void** out) {
  // A set has several base classes, and each face lies at its own place in the object, so the
  // pointer must be cast to the face asked for before it is stored as void. An unknown id leaves
  // the output untouched and adds no reference.
  if (iid == mapIID)
    *out = static_cast<MapFace*>(set);
  else if (iid == kIIDJQPropertySerializer)
    *out = static_cast<cIJQPropertySerializer*>(set);
  else if (iid == kIIDJQUnknown || iid == kIIDJQPersistResource)
    *out = static_cast<cJQPersistResource*>(set);
  else
    return false;
  set->AddRef();
  return true;
}

void ReleaseSerializers(cIJQPropertySerializer* xml, cIJQPropertySerializer* binary) {
  if (xml) xml->Release();
  if (binary) binary->Release();
}

}  // namespace

cJQPropertySetString::~cJQPropertySetString() { ReleaseSerializers(mpXML, mpBinary); }

bool cJQPropertySetString::QueryInterface(uint32 iid, void** out) {
  return QuerySetFace<cIJQPropertyMapString>(this, iid, kIIDJQPropertyMapString, out);
}

bool cJQPropertySetString::Read(cJQIStream& stream, cIJQUnknown* map) {
  // With no map given, the set serves as its own. The cast is needed because the set reaches
  // cIJQUnknown through more than one base, and a plain conversion would be ambiguous.
  if (!map) map = static_cast<cIJQPropertyMapString*>(this);
  return ReadSet(stream, map, mpXML, mpBinary, &JQNewXMLPropertySerializerString,
                 &JQNewBinaryPropertySerializerString);
}

bool cJQPropertySetString::Write(cJQOStream& stream, cIJQUnknown* map, bool binary) {
  // The same default as in Read. The flag alone picks the serializer, so one set can be written in
  // either form.
  if (!map) map = static_cast<cIJQPropertyMapString*>(this);
  return WriteSet(stream, map, binary, mpXML, mpBinary, &JQNewXMLPropertySerializerString,
                  &JQNewBinaryPropertySerializerString);
}

cJQPropertySetUint32::~cJQPropertySetUint32() { ReleaseSerializers(mpXML, mpBinary); }

bool cJQPropertySetUint32::QueryInterface(uint32 iid, void** out) {
  return QuerySetFace<cIJQPropertyMapUint32>(this, iid, kIIDJQPropertyMapUint32, out);
}

bool cJQPropertySetUint32::Read(cJQIStream& stream, cIJQUnknown* map) {
  if (!map) map = static_cast<cIJQPropertyMapUint32*>(this);
  return ReadSet(stream, map, mpXML, mpBinary, &JQNewXMLPropertySerializerUint32,
                 &JQNewBinaryPropertySerializerUint32);
}

bool cJQPropertySetUint32::Write(cJQOStream& stream, cIJQUnknown* map, bool binary) {
  if (!map) map = static_cast<cIJQPropertyMapUint32*>(this);
  return WriteSet(stream, map, binary, mpXML, mpBinary, &JQNewXMLPropertySerializerUint32,
                  &JQNewBinaryPropertySerializerUint32);
}

// ---- factory ----

bool cJQPropertySetFactory::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResourceFactory) return false;
  *out = static_cast<cIJQPersistResourceFactory*>(this);
  AddRef();
  return true;
}

uint32 cJQPropertySetFactory::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Takes the resource type from the record's key, creates an empty set of that type and fills it
// from the same record. On success the caller owns the one reference in the output.
bool cJQPropertySetFactory::CreateAndLoad(cIJQUnknown* recordObject, uint32 iid, void** out,
                                          uint32 a, uint32 b) {
  auto record = Query<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!record || !out) return false;
  const cJQResourceKey* key = record->GetKey();
  if (!key || !Create(key->mnType, iid, out, a, b)) return false;
  if (Load(static_cast<cIJQUnknown*>(*out), recordObject)) return true;
  // A record that does not read hands out nothing: the caller takes nothing
  // from a failure, so the set made for it is let go here.
  static_cast<cIJQUnknown*>(*out)->Release();
  *out = nullptr;
  return false;
}

bool cJQPropertySetFactory::Create(uint32 type, uint32 iid, void** out, uint32, uint32) {
  cJQPersistResource* set = nullptr;
  // The XML and binary types of a key kind share one class, since a set can read and write both
  // forms. Other types create nothing and return false; the two extra arguments are not used.
  if (type == kTypePropertySetStringXML || type == kTypePropertySetString)
    set = new cJQPropertySetString();
  else if (type == kTypePropertySetUint32XML || type == kTypePropertySetUint32)
    set = new cJQPropertySetUint32();
  if (!set) return false;
  // This temporary reference keeps the set alive during the query. After the Release below, only
  // the reference added by a successful QueryInterface remains, and it belongs to the caller.
  set->AddRef();
  set->SetType(type);
  bool ok = set->QueryInterface(iid, out);
  set->Release();
  return ok;
}

// The record's type decides only which map interface the resource must offer. The form is found
// from the bytes when the resource is a set, so a record of a binary type that holds XML is still
// read.
bool cJQPropertySetFactory::Load(cIJQUnknown* resource, cIJQUnknown* recordObject) {
  auto stream = Query<cJQIStream>(recordObject, kIIDJQIStream);
  auto record = Query<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!stream || !record || !record->GetKey()) return false;
  uint32 type = record->GetKey()->mnType;
  uint32 mapIID;
  if (type == kTypePropertySetStringXML || type == kTypePropertySetString)
    mapIID = kIIDJQPropertyMapString;
  else if (type == kTypePropertySetUint32XML || type == kTypePropertySetUint32)
    mapIID = kIIDJQPropertyMapUint32;
  else
    return false;
  auto map = Query<cIJQUnknown>(resource, mapIID);
  auto serializer = Query<cIJQPropertySerializer>(resource, kIIDJQPropertySerializer);
  if (!map || !serializer) return false;
  return serializer->Read(*stream, map.get());
}

bool cJQPropertySetFactory::Save(cIJQUnknown* resource, cIJQUnknown* recordObject) {
  auto stream = Query<cJQOStream>(recordObject, kIIDJQOStream);
  auto record = Query<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!stream || !record || !record->GetKey()) return false;
  uint32 type = record->GetKey()->mnType;
  uint32 mapIID;
  bool binary;
  // Unlike loading, saving has no bytes to inspect, so the type settles both the key kind and the
  // form. A resource of the other key kind does not offer the map interface, and the save fails
  // before anything is written.
  switch (type) {
    case kTypePropertySetStringXML: mapIID = kIIDJQPropertyMapString; binary = false; break;
    case kTypePropertySetString: mapIID = kIIDJQPropertyMapString; binary = true; break;
    case kTypePropertySetUint32XML: mapIID = kIIDJQPropertyMapUint32; binary = false; break;
    case kTypePropertySetUint32: mapIID = kIIDJQPropertyMapUint32; binary = true; break;
    default: return false;
  }
  auto map = Query<cIJQUnknown>(resource, mapIID);
  auto serializer = Query<cIJQPropertySerializer>(resource, kIIDJQPropertySerializer);
  if (!map || !serializer) return false;
  return serializer->Write(*stream, map.get(), binary);
}
