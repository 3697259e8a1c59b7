#pragma once
// The two exceptions graphics code throws, the text of a Direct3D result, and the
// classifier that lets the framework's run wrapper recognise both.
#include <exception>

#include "command/JQCommandError.h"
#include "framework/core/JQRunFrameWork.h"
#include "platform/d3d9/JQD3D9Types.h"

namespace nJQGraphic4 {

// The graphics library's own error.
class cError : public cIJQExceptionBase {
 public:
  enum eCode : sint32 { kInternalDriverError = 0, kDirect3DCreateFailure = 1, kNoAdapters = 2 };
  explicit cError(sint32 code) : mnCode(code) {}
  sint32 GetCode() const { return mnCode; }
  // "kInternalDriverError", "kDirect3DCreateFailure", "kNoAdapters", else "UNKNOWN".
  const char* GetCodeName() const;
  const char* GetText() const override { return GetCodeName(); }

 private:
  sint32 mnCode;
};

}  // namespace nJQGraphic4

namespace nWKGraphic4 {

// A failed Direct3D call.
class cD3DException : public cIJQExceptionBase {
 public:
  explicit cD3DException(nJQD3D9::HRESULT result) : mnResult(result) {}
  nJQD3D9::HRESULT GetResult() const { return mnResult; }
  // GetDirect3DErrorText of the result.
  const char* GetText() const override;

 private:
  nJQD3D9::HRESULT mnResult;
};

// Throws cD3DException when `result` is a failure.
inline void ThrowIfFailed(nJQD3D9::HRESULT result) {
  if (result < 0) throw cD3DException(result);
}

}  // namespace nWKGraphic4

// The name of a Direct3D result as the graphics system service knows it (its GetErrorText),
// or "unknown Direct3D error" when no graphics system answers or the code is unknown.
const char* GetDirect3DErrorText(nJQD3D9::HRESULT result);

// What the run wrapper learns of an escaping exception: a graphics error with its code, a
// failed Direct3D call with its result's text, or neither.
sJQGraphicsFailure JQGraphic4ClassifyError(const std::exception_ptr& error);

// Hands the run wrapper the classifier of the two graphics exceptions (done by the graphics
// director when it is made; calling it again changes nothing).
void JQGraphic4InstallErrorClassifier();
