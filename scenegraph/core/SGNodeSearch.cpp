/*
 * Looks up nodes and data-list extensions by name and edits key=value text. The node finders share
 * one walk, Search, and differ only in the test they pass to it. Pointers found here are borrowed
 * from the tree or the node's extension chain, except that FindNodeByName hands its caller a
 * reference. The text functions split on the separator and compare each item with the key plus
 * "=".
 */
#include "scenegraph/core/SGNodeSearch.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "scenegraph/core/SGCore.h"

namespace {

// Pre-order from root, children carrying the skip bit passed over with their
// subtrees; stops at the first node `test` accepts.
template <class F>
cCompositionTreeNode* Search(cCompositionTreeNode* root, sint32 skipBit, F test) {
  if (!root) return nullptr;
  auto skipped = [skipBit](cCompositionTreeNode* n) { return skipBit >= 0 && n->IsMaskBitSet(uint32(skipBit)); };
  auto nextChild = [&](cCompositionTreeNode* c) {
    while (c && skipped(c)) c = c->GetNextSibling();
    return c;
  };
  // Walks by child, sibling and parent links instead of recursion, so depth costs no stack. With
  // root R, children A and C, and B under A, the order is R, A, B, C: after B the walk climbs to A
  // and takes its sibling.
  cCompositionTreeNode* n = root;
  for (;;) {
    if (test(n)) return n;
    if (cCompositionTreeNode* c = nextChild(n->GetFirstChild())) {
      n = c;
      continue;
    }
    for (;;) {
      // Tested before the siblings, so the walk never leaves the start node's subtree even when
      // that node has siblings of its own.
      if (n == root) return nullptr;
      if (cCompositionTreeNode* s = nextChild(n->GetNextSibling())) {
        n = s;
        break;
      }
      n = n->GetParent();
    }
  }
}

bool NameIs(cObjectGraphNode* node, const char* name) {
  const char* own = node->GetName();
  return own && name && strcasecmp(own, name) == 0;
}

cTransformNode* AsTransform(cCompositionTreeNode* node) {
  cTransformNode* t = nullptr;
  if (!node->QueryInterface(kIIDTransformNode, reinterpret_cast<void**>(&t)) || !t) return nullptr;
  t->Release();  // the tree holds the node
  return t;
}

bool PrefixMatches(const char* item, const std::string& prefix) {
  // The prefix ends in "=", so key "a" does not match "ab=1"; a shorter item at the end of the
  // text fails at its terminator.
  return strncasecmp(item, prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

bool FindNodeByName(const char* name, cCompositionTreeNode* node, sint32 skipBit, uint32 iid, void** out) {
  if (!out) return false;
  cCompositionTreeNode* found =
      Search(node, skipBit, [&](cCompositionTreeNode* n) { return n->IsA(iid) && NameIs(n, name); });
  // The reference added by this QueryInterface belongs to the caller.
  return found && found->QueryInterface(iid, out);
}

cTransformNode* FindTransformNodeByName(const char* name, cCompositionTreeNode* node, sint32 skipBit) {
  cCompositionTreeNode* found =
      Search(node, skipBit, [&](cCompositionTreeNode* n) { return AsTransform(n) && NameIs(n, name); });
  return found ? AsTransform(found) : nullptr;
}

cTransformNode* FindTransformNodeByNameHash(uint32 hash, cCompositionTreeNode* node, sint32 skipBit) {
  cINameTable* table = GetNameTable();
  cCompositionTreeNode* found = Search(node, skipBit, [&](cCompositionTreeNode* n) {
    if (!AsTransform(n)) return false;
    const sint32 handle = n->GetNameHandle();
    // Unnamed nodes hash to 0, so searching for 0 finds the first unnamed transform node; without
    // a name table every transform node counts as 0.
    const uint32 h = handle == -1 || !table ? 0 : table->GetCRC(handle);
    return h == hash;
  });
  return found ? AsTransform(found) : nullptr;
}

void SetNodeName(cObjectGraphNode* node, const char* text) {
  if (node) node->SetName(text);
}

const char* GetNodeName(cObjectGraphNode* node) { return node ? node->GetName() : nullptr; }

cINodeExtension* FindDataListExtension(cObjectGraphNode* node, const char* name, cINodeExtension* after) {
  if (!node) return nullptr;
  for (;;) {
    cINodeExtension* start = nullptr;
    if (after) {
      start = after->GetNext();
      // A null start means the head of the chain, so going on from the last extension would begin
      // again and never end.
      if (!start) return nullptr;
    }
    cIDataListExtensionName* list = nullptr;
    if (!node->FindExtension(kIIDDataListExtension, reinterpret_cast<void**>(&list), start) || !list) return nullptr;
    cINodeExtension* extension = nullptr;
    list->QueryInterface(kIIDExtension, reinterpret_cast<void**>(&extension));
    const char* own = list->GetName();
    const bool match = own && name && strcasecmp(own, name) == 0;
    list->Release();
    // Without the extension interface there is no position to continue from, so the search ends.
    if (!extension) return nullptr;
    extension->Release();  // the node's list keeps it alive
    if (match) return extension;
    after = extension;
  }
}

void RemoveDataListExtensions(cObjectGraphNode* node, const char* name) {
  cINodeExtension* e = FindDataListExtension(node, name, nullptr);
  while (e) {
    // The successor is found first, because the search continues from e's chain link, which
    // removal may break.
    cINodeExtension* next = FindDataListExtension(node, name, e);
    node->RemoveExtension(e);
    e = next;
  }
}

void SetKeyValueInText(cIJQString& text, const char* key, const char* value, char separator) {
  const std::string prefix = std::string(key ? key : "") + "=";
  const std::string source = text.ToChar() ? text.ToChar() : "";
  std::string out;
  bool replaced = false;
  auto endsWithSeparator = [&] { return !out.empty() && out.back() == separator; };
  size_t pos = 0;
  while (pos < source.size()) {
    size_t end = source.find(separator, pos);
    const bool last = end == std::string::npos;
    if (last) end = source.size();
    // Setting "A" to "5" in "a=1;b=2;" gives "A=5;b=2;": the key takes the caller's spelling. With
    // a null value the item is dropped together with its separator.
    if (PrefixMatches(source.c_str() + pos, prefix)) {
      if (value) {
        out += prefix;
        out += value;
        if (!endsWithSeparator()) out += separator;
        replaced = true;
      }
    } else {
      out.append(source, pos, end - pos);
      if (!last) out += separator;
    }
    pos = last ? end : end + 1;
  }
  // Adding c=3 to "a=1" first closes the open item, giving "a=1;c=3;".
  if (value && !replaced) {
    if (!endsWithSeparator()) out += separator;
    out += prefix;
    out += value;
    if (!endsWithSeparator()) out += separator;
  }
  text.AssignCString(out.c_str());
}

void GetKeyValueFromText(const char* text, const char* key, cIJQString& out, char separator) {
  const std::string prefix = std::string(key ? key : "") + "=";
  const char* p = text ? text : "";
  while (*p) {
    const char* end = std::strchr(p, separator);
    if (!end) end = p + std::strlen(p);
    if (PrefixMatches(p, prefix)) {
      // The value runs to the separator, so it may contain "=" itself: key "x" in "x=a=b;" yields
      // "a=b".
      out.AssignCString(std::string(p + prefix.size(), end).c_str());
      return;
    }
    p = *end ? end + 1 : end;
  }
  out.AssignCString("");
}
