#pragma once
// Bases for the persist objects of the serializer tests and fuzz targets. Each
// reports a fixed class id, answers the persist interfaces it is told to, and
// writes nothing unless the test's object says how; the test's objects add
// their fields and their ReadObject/WriteObject.
#include "framework/core/JQUnknown.h"
#include "persist/JQPersistSerializer.h"

namespace jqpersisttest {

// Which persist interfaces QueryInterface hands out (as the object).
enum class Answers {
  kObjectNewAndDependent,  // object, new object and dependent
  kObjectAndNew,           // object and new object
  kObjectOnly,             // the object interface only
  kNone,                   // only what the base class answers
};

inline bool AnswersFor(Answers answers, uint32 iid) {
  switch (answers) {
    case Answers::kObjectNewAndDependent:
      return iid == kIIDJQPersistObject || iid == kIIDJQPersistNewObject || iid == kIIDJQPersistDependent;
    case Answers::kObjectAndNew:
      return iid == kIIDJQPersistObject || iid == kIIDJQPersistNewObject;
    case Answers::kObjectOnly:
      return iid == kIIDJQPersistObject;
    case Answers::kNone:
      break;
  }
  return false;
}

// A resource that is its own persist object, owner and persist part.
class PersistResourceFake : public cJQPersistResource, public cIJQPersistObject {
 public:
  explicit PersistResourceFake(uint32 classId, Answers answers = Answers::kObjectNewAndDependent)
      : mnClassId(classId), meAnswers(answers) {}

  bool QueryInterface(uint32 iid, void** out) override {
    if (AnswersFor(meAnswers, iid)) {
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

// A plain object (no persist part) owned by `owner`, if set.
class PersistObjectFake : public cJQUnknown, public cIJQPersistObject {
 public:
  explicit PersistObjectFake(uint32 classId, Answers answers = Answers::kObjectAndNew)
      : mnClassId(classId), meAnswers(answers) {}

  bool QueryInterface(uint32 iid, void** out) override {
    if (AnswersFor(meAnswers, iid)) {
      *out = static_cast<cIJQPersistObject*>(this);
      AddRef();
      return true;
    }
    return cJQUnknown::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  uint32 GetPersistClassId() override { return mnClassId; }
  bool WriteObject(cIJQPersistWriter*) override { return false; }
  cIJQPersistObject* GetOwnerResource() override { return owner; }
  cJQPersistResource* GetPersistPart() override { return nullptr; }
  bool SaveToSegment() override { return true; }

  cIJQPersistObject* owner = nullptr;

 private:
  uint32 mnClassId;
  Answers meAnswers;
};

}  // namespace jqpersisttest
