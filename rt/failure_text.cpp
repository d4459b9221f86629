#include "rt/failure_text.h"

#include <new>

#include "rt/errors.h"

namespace rt {

std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    // The standard library's own wording ("std::bad_alloc") means nothing to the user.
    return ErrorBoxText(OutOfMemoryError().what());
  } catch (const std::exception& e) {
    return ErrorBoxText(e.what());
  } catch (...) {
    return ErrorBoxText("Unknown failure");
  }
}

}  // namespace rt
