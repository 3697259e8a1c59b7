#pragma once
// A base for test resources that are their own persist object: the resource
// is its own owner and persist part, reports a fixed class id, answers the
// persist interfaces it is told to, and writes nothing unless a test resource
// says how. Test resources add their fields and their ReadObject/WriteObject.
#include "persist/JQPersistSerializer.h"

namespace jqpersisttest {

class PersistResourceFake : public cJQPersistResource, public cIJQPersistObject {
 public:
  // Which persist interfaces QueryInterface hands out (as the object).
  enum class Answers {
    kObjectNewAndDependent,  // object, new object and dependent
    kObjectOnly,             // the object interface only
    kNone,                   // only what the resource base answers
  };

  explicit PersistResourceFake(uint32 classId, Answers answers = Answers::kObjectNewAndDependent)
      : mnClassId(classId), meAnswers(answers) {}

  bool QueryInterface(uint32 iid, void** out) override {
    const bool answered =
        (meAnswers == Answers::kObjectNewAndDependent &&
         (iid == kIIDJQPersistObject || iid == kIIDJQPersistNewObject || iid == kIIDJQPersistDependent)) ||
        (meAnswers == Answers::kObjectOnly && iid == kIIDJQPersistObject);
    if (answered) {
      *out = static_cast<cIJQPersistObject*>(this);
      AddRef();
      return true;
    }
    return cJQPersistResource::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  uint32 Release() override { return cJQPersistResource::Release(); }
  uint32 GetPersistClassId() override { return mnClassId; }
  bool WriteObject(cIJQPersistWriter*) override { return false; }
  cIJQPersistObject* GetOwnerResource() override { return this; }
  cJQPersistResource* GetPersistPart() override { return this; }
  bool SaveToSegment() override { return true; }

 private:
  uint32 mnClassId;
  Answers meAnswers;
};

}  // namespace jqpersisttest
