// The flagged message: its stream form byte for byte, a round trip through a
// memory stream, and its creation by class id through the framework-core
// director.
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWorkCoreDirector.h"
#include "framework/util/JQFlaggedMessage.h"
#include "framework/util/JQMemoryStream.h"

namespace {

// The factory in cTestDirector and cPoint::GetClassID must use the same id, since the stream
// carries the id and the reader has the object created from it.
constexpr uint32 kCLSIDTestPoint = 0x7E570001;

// A stream object the reader can re-create by class id.
class cPoint final : public cIJQStreamObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    // A refused id leaves the out pointer untouched, so a caller may use it only after true.
    if (iid != kIIDJQUnknown && iid != kIIDJQStreamObject) return false;
    *out = static_cast<cIJQStreamObject*>(this);
    // The pointer handed out carries a reference of its own, which the caller has to release.
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    // The count starts at 0, so an object that was never held may also arrive here. Testing for
    // less than 2 deletes it as well and keeps the unsigned count from wrapping.
    if (refs < 2) {
      delete this;
      return 0;
    }
    return --refs;
  }
  // Read must take x and y in the order written here. The && stops at the first value that fails.
  bool Write(cJQOStream& s) override { return s.WriteInt32(x) && s.WriteInt32(y); }
  bool Read(cJQIStream& s) override { return s.ReadInt32(x) && s.ReadInt32(y); }
  uint32 GetClassID() override { return kCLSIDTestPoint; }
  sint32 x = 0, y = 0;
  uint32 refs = 0;
};

class cTestDirector final : public cJQCOMDirector {
 public:
  cTestDirector() {
    // The new object has a count of 0; the first AddRef or QueryInterface on it takes ownership.
    RegisterClass(kCLSIDTestPoint, []() -> cIJQUnknown* { return static_cast<cIJQStreamObject*>(new cPoint()); });
  }
  uint32 GetDirectorId() override { return 0x7E57; }
};

// A COM object whose classes include the framework-core director's and the
// test point.
struct FlaggedMessageTest : ::testing::Test {
  cJQCOM com;
  // The module director gets the address of this member. Fixture members are destroyed after
  // TearDown, so the reset there runs while this object still exists.
  cTestDirector director;
  void SetUp() override {
    JQResetModuleCOMDirector();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(JQGetFrameWorkCoreDirector());
    JQGetModuleCOMDirector()->AddSubDirector(&director);
  }
  void TearDown() override {
    com.Stop();
    JQResetModuleCOMDirector();
  }
  cJQRefPtr<cIJQMessage> NewFlagged() {
    cJQRefPtr<cIJQMessage> message;
    // EXPECT is used because the ASSERT macros need a function that returns void. If creation
    // fails, the message may come back empty.
    EXPECT_TRUE(com.CreateObject(kCLSIDJQFlaggedMessage, kIIDJQMessage, message.AsOutVoid()));
    return message;
  }
  // Returns a borrowed pointer: the reference taken by the query is given back before the return.
  // The caller must hold the message for as long as it uses the part.
  static cIJQStreamObject* StreamPart(cIJQMessage* message) {
    cIJQFlaggedMessage* flagged = nullptr;
    EXPECT_TRUE(message->QueryInterface(kIIDJQFlaggedMessage, reinterpret_cast<void**>(&flagged)));
    cIJQStreamObject* part = flagged->GetStreamObject();
    flagged->Release();
    return part;
  }
};

TEST_F(FlaggedMessageTest, StreamFormByteForByte) {
  auto message = NewFlagged();
  // The setters are called out of stream order on purpose, since the form must not depend on the
  // order of the calls.
  message->SetType(0x11223344);
  message->SetData3(7);
  message->SetData0(5);
  message->SetObject1(static_cast<cIJQString*>(new cJQString("hi")));
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream(true));
  EXPECT_TRUE(StreamPart(message)->Write(*stream));
  // 0x53 has four bits set, one for each of the four values given. Data 1, data 2 and the other
  // objects were never set and take no bytes, so the form is 1 + 4 + 4 + 3 + 4 = 16 bytes long.
  const std::vector<uint8> expected = {0x53,                    // type, data 0, data 3, object 1
                                       0x44, 0x33, 0x22, 0x11,  // type
                                       0x05, 0x00, 0x00, 0x00,  // data 0
                                       0x02, 'h',  'i',         // object 1: counted string
                                       0x07, 0x00, 0x00, 0x00};  // data 3 comes last
  EXPECT_EQ(std::vector<uint8>(stream->GetData(), stream->GetData() + stream->GetSize()), expected);
}

TEST_F(FlaggedMessageTest, RoundTripThroughAStream) {
  auto written = NewFlagged();
  written->SetType(0xABCD);
  written->SetData0(1);
  written->SetData1(2);
  written->SetData2(3);
  written->SetData3(4);
  written->SetObject1(static_cast<cIJQString*>(new cJQString("text of object one")));
  cJQRefPtr<cJQMessage> unrelated(JQNewMessage());
  written->SetObject2(unrelated);  // never written; its flag travels
  auto* point = new cPoint();
  point->x = -5;
  point->y = 9;
  written->SetObject3(static_cast<cIJQStreamObject*>(point));

  // The same message is written twice, once in each byte order, so writing must leave it
  // unchanged.
  for (bool byteOrder : {true, false}) {
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream(byteOrder));
    StreamPart(written)->Write(*stream);
    auto read = NewFlagged();
    cJQRefPtr<cJQMessage> kept(JQNewMessage());
    // The reader gets an object 2 of its own to show that Read neither clears nor replaces it,
    // although the flag for object 2 arrives set.
    read->SetObject2(kept);
    ASSERT_TRUE(StreamPart(read)->Read(*stream));
    EXPECT_FALSE(stream->HasError());
    EXPECT_EQ(static_cast<cJQMessage*>(read.get())->GetFlags(), static_cast<cJQMessage*>(written.get())->GetFlags());
    EXPECT_EQ(read->GetType(), 0xABCDu);
    // Gives each value a decimal place of its own: 1 + 20 + 300 + 4000 = 4321. Two swapped values
    // would change the sum.
    EXPECT_EQ(read->GetData0() + 10 * read->GetData1() + 100 * read->GetData2() + 1000 * read->GetData3(), 4321u);
    cJQRefPtr<cIJQString> text;
    ASSERT_TRUE(read->QueryObject1(kIIDJQString, text.AsOutVoid()));
    EXPECT_STREQ(text->ToChar(), "text of object one");
    EXPECT_EQ(read->GetObject2(), static_cast<cIJQUnknown*>(static_cast<cIJQMessage*>(kept.get())))
        << "the reader's object 2 stays as it was";
    cJQRefPtr<cIJQStreamObject> object3;
    ASSERT_TRUE(read->QueryObject3(kIIDJQStreamObject, object3.AsOutVoid()));
    // The cast holds because the reader's object comes from the factory in cTestDirector, found by
    // class id.
    auto* back = static_cast<cPoint*>(object3.get());
    EXPECT_EQ(back->x, -5);
    EXPECT_EQ(back->y, 9);
  }
}

// Object 3 that cannot write itself goes out as class id 0 and comes back as
// none; the values after it are read as written.
TEST_F(FlaggedMessageTest, ObjectThreeWithoutAStreamFormComesBackEmpty) {
  auto written = NewFlagged();
  written->SetType(1);
  cJQRefPtr<cJQMessage> notStreamable(JQNewMessage());
  written->SetObject3(notStreamable);
  written->SetObject1(static_cast<cIJQString*>(new cJQString("after")));
  written->SetData3(77);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream(true));
  StreamPart(written)->Write(*stream);
  auto read = NewFlagged();
  StreamPart(read)->Read(*stream);
  EXPECT_FALSE(read->HasObject3());
  // Data 3 is the last value in the stream, so reading 77 shows that the empty object 3 used up
  // exactly the bytes written for it.
  EXPECT_EQ(read->GetData3(), 77u);
  cJQRefPtr<cIJQString> text;
  ASSERT_TRUE(read->QueryObject1(kIIDJQString, text.AsOutVoid()));
  EXPECT_STREQ(text->ToChar(), "after");
}

TEST_F(FlaggedMessageTest, TruncatedStreamStopsReadingAndReportsAnError) {
  auto written = NewFlagged();
  written->SetType(2);
  written->SetData0(1);
  written->SetObject1(static_cast<cIJQString*>(new cJQString("abcdef")));
  cJQRefPtr<cJQMemoryStream> full(new cJQMemoryStream(true));
  StreamPart(written)->Write(*full);
  // The full form is 1 + 4 + 4 + 7 = 16 bytes, so the cuts run from an empty stream to one that
  // lacks only its last byte.
  for (uint32 cut = 0; cut < full->GetSize(); ++cut) {
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream(true));
    stream->WriteBytes(full->GetData(), cut);
    auto read = NewFlagged();
    // Read returns true even for a truncated message. The failure shows only in the stream's error
    // flag, so a caller has to check HasError afterwards.
    EXPECT_TRUE(StreamPart(read)->Read(*stream));
    EXPECT_TRUE(stream->HasError()) << "cut at " << cut;
  }
}

TEST_F(FlaggedMessageTest, InterfacesShareOneCount) {
  auto message = NewFlagged();
  cIJQStreamObject* part = StreamPart(message);
  EXPECT_EQ(part->GetClassID(), kCLSIDJQFlaggedMessage);
  cIJQFlaggedMessage* flagged = nullptr;
  ASSERT_TRUE(part->QueryInterface(kIIDJQFlaggedMessage, reinterpret_cast<void**>(&flagged)));
  EXPECT_EQ(flagged->GetFlag(), 0);
  flagged->SetFlag(3);
  EXPECT_EQ(flagged->GetFlag(), 3);
  // StreamPart leaves no reference behind, so before this call there are two: the holder's and the
  // query's. The two releases below undo this AddRef and the query.
  EXPECT_EQ(flagged->AddRef(), 3u) << "holder, query and this one";
  flagged->Release();
  flagged->Release();
  void* asMessage = nullptr;
  ASSERT_TRUE(part->QueryInterface(kIIDJQMessage2, &asMessage));
  EXPECT_EQ(asMessage, static_cast<void*>(message.get()));
  // Gives back the reference that the kIIDJQMessage2 query took. It can go through another
  // interface because the count is shared.
  message->Release();
}

}  // namespace
