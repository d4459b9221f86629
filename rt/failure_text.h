// The one wording of a failure that ends a command, shared by the window's error box and the batch
// front end: the failure's own message with the error box's full-stop rule, "Out of memory." when
// memory ran out, "Unknown failure." for anything that is no std::exception.
#pragma once

#include <exception>
#include <string>

namespace rt {

// The text for failure, which must not be null. A command the user cancelled is no failure, so
// callers deal with it before they come here. May throw std::bad_alloc itself.
std::string FailureText(const std::exception_ptr& failure);

}  // namespace rt
