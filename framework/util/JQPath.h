#pragma once
// Pure text functions on path names: split and make, directory, name,
// extension and root, absolute test, full paths with "." and ".." resolved,
// prefix test, wildcard match, components, separator normalisation and UTF-8
// cutting. '\' and '/' both separate path parts; where a function adds a
// separator it adds kJQPathSeparator. Texts are bytes; case-insensitive
// comparisons use the ASCII rules.
//
// Paths of this system are rooted at '/' and carry no drive letters; texts
// with a drive letter ("D:\x") or a network prefix ("\\srv\share") are still
// split, joined and resolved as text.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

constexpr char kJQPathSeparator = '/';

// Limits of the text functions.
constexpr uint32 kJQPathPartMax = 255;      // each split part, in bytes
constexpr uint32 kJQMakePathBuffer = 264;   // joined path, with its zero
constexpr uint32 kJQFullPathBuffer = 521;   // combined and full paths, with the zero
constexpr uint32 kJQFullPathSize = 520;     // size the string forms pass
constexpr uint32 kJQPathComponentSize = 260;

inline bool JQIsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Any out may be null. Drive: at most 2 bytes (buffer of 3); the other parts
// are cut to 255 bytes (buffers of 256).
void JQSplitPathText(const char* path, char* drive, char* directory, char* name, char* extension);
// Joins the parts (any may be null) into `out` of `outSize` bytes; false (and
// an empty out) when the joined text does not fit.
bool JQMakePathText(char* out, uint32 outSize, const char* drive, const char* directory, const char* name,
                    const char* extension);
void JQSplitPath(const cIJQString& path, cIJQString* drive, cIJQString* directory, cIJQString* name,
                 cIJQString* extension);
// False when the joined text exceeds 263 bytes (out unchanged then).
bool JQMakePath(cIJQString& out, const cIJQString* drive, const cIJQString* directory, const cIJQString* name,
                const cIJQString* extension);

// These store their result, empty or not, and return whether it is non-empty.
bool JQGetPathDirectory(const cIJQString& path, cIJQString& out);
bool JQGetPathFileName(const cIJQString& path, cIJQString& out, bool withExtension);
bool JQGetPathExtension(const cIJQString& path, cIJQString& out);
// Drive, ':' and separator; false (out unchanged) when the path has no drive.
bool JQGetPathRoot(const cIJQString& path, cIJQString& out);

// True for "X:\..." , "\\..." and, on this system, "/..." texts that hold
// neither "\." nor "/.".
bool JQIsAbsolutePathText(const char* path);
bool JQIsAbsolutePath(const cIJQString& path);

// Base + relative with "." and ".." resolved. Null when ".." would climb above
// the root, when the work text reaches 521 bytes, or when the result does not
// fit `outSize`. With a null out a buffer is allocated with malloc (the caller
// frees it).
char* JQCombinePathText(char* out, const char* relative, uint32 outSize, const char* base);
// The full path of a path against the current directory.
char* JQGetFullPathText(char* out, const char* path, uint32 outSize);
bool JQGetFullPath(cIJQString& out, const cIJQString& path);
bool JQGetFullPathFrom(cIJQString& out, const cIJQString& path, const cIJQString* base);
// An absolute path unchanged; otherwise resolved against the base (when given)
// or the current directory.
bool JQResolvePath(cIJQString& out, const cIJQString& path, const cIJQString* base);

// Whether the path lies in the directory (separators match each other, ASCII
// case ignored); an empty directory is a prefix of every path.
bool JQPathHasPrefix(const char* directory, const char* path);

// '*' any run of bytes, '?' any one byte.
bool JQMatchWildcardText(const char* text, const char* pattern);
bool JQMatchWildcard(const char* text, const char* pattern, bool caseSensitive);
bool JQMatchWildcardString(const cIJQString& text, const cIJQString& pattern, bool caseSensitive);

// Components from the last to the first, each ending with a separator; at most
// count - 1 single components, the rest of the path's start in the last entry.
// False (count 0) for an empty path or a component of 255 bytes or more.
bool JQSplitPathComponents(const char* path, char (*entries)[kJQPathComponentSize], sint32& count);

// Every separator becomes `separator`, and one is appended when missing.
void JQNormalizeDirectoryPath(cIJQString& path, char separator);

// Cuts the text to at most `count` bytes without splitting a UTF-8 character.
void JQTruncateUTF8(cIJQString& text, uint32 count);
