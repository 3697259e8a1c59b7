#pragma once
// What the node layers use of node extensions: the chain operations, the
// persistence test and the copy, plus the two named extensions the nodes look
// into (the tag extension that carries the names of nodes stored before
// object-graph version 4, and the data-list extension with its name). The
// extension classes implement these interfaces; a node asks an extension for
// them with QueryInterface.
#include "framework/core/JQNodeIds.h"
#include "framework/core/JQUnknown.h"

class cObjectGraphNode;

// Answered for kIIDExtension.
class cINodeExtension : public cIJQUnknown {
 public:
  // The next extension of the owner's chain, no reference added.
  virtual cINodeExtension* GetNext() = 0;
  // The owner node, no reference kept (null: detached).
  virtual void SetOwner(cObjectGraphNode* owner) = 0;
  virtual cObjectGraphNode* GetOwner() = 0;
  // Takes a reference to the new next extension and releases the old one.
  virtual void SetNext(cINodeExtension* next) = 0;
  // Only persistent extensions are written with their node.
  virtual bool IsPersistent() = 0;
  // A detached copy with no reference taken yet (count 0), or null.
  virtual cINodeExtension* Clone() = 0;

 protected:
  ~cINodeExtension() = default;
};

// Answered for kIIDNameExtension: the tag text (case kept).
class cINameExtension : public cIJQUnknown {
 public:
  virtual const char* GetTag() = 0;

 protected:
  ~cINameExtension() = default;
};

// Answered for kIIDDataListExtension: the data list's name.
class cIDataListExtensionName : public cIJQUnknown {
 public:
  virtual const char* GetName() = 0;

 protected:
  ~cIDataListExtensionName() = default;
};
