/*
 * Names graphics failures and sorts escaping exceptions for the run wrapper. A Direct3D result is
 * named by the graphics system service, looked up anew for each call, while the library's own
 * codes are named by a local switch.
 */
#include "graphics/JQGraphic4Errors.h"

#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Interfaces.h"

namespace nJQGraphic4 {

const char* cError::GetCodeName() const {
  switch (mnCode) {
    case kInternalDriverError: return "kInternalDriverError";
    case kDirect3DCreateFailure: return "kDirect3DCreateFailure";
    case kNoAdapters: return "kNoAdapters";
    default: return "UNKNOWN";
  }
}

}  // namespace nJQGraphic4

const char* nWKGraphic4::cD3DException::GetText() const { return GetDirect3DErrorText(mnResult); }

const char* GetDirect3DErrorText(nJQD3D9::HRESULT result) {
  const char* text = nullptr;
  cJQServicePtr<cIJQGraphic4SystemDX> system(kJQGraphic4SystemService, kIIDJQGraphic4SystemDX);
  if (system) text = system->GetErrorText(result);
  // The names are static texts of the result table, so they outlive the service reference.
  return text ? text : "unknown Direct3D error";
}

// Rethrowing is how the stored exception's type is recovered. A null pointer or a foreign
// exception leaves the record at its defaults, and nothing escapes from the catch-all.
sJQGraphicsFailure JQGraphic4ClassifyError(const std::exception_ptr& error) {
  sJQGraphicsFailure failure;
  if (!error) return failure;
  try {
    std::rethrow_exception(error);
  } catch (const nJQGraphic4::cError& e) {
    failure.kind = sJQGraphicsFailure::kGraphicsError;
    failure.code = e.GetCode();
  } catch (const nWKGraphic4::cD3DException& e) {
    failure.kind = sJQGraphicsFailure::kD3DException;
    failure.resultName = e.GetText();
  } catch (...) {
  }
  return failure;
}

void JQGraphic4InstallErrorClassifier() { JQSetGraphicsErrorClassifier(&JQGraphic4ClassifyError); }
