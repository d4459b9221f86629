/*
 * Runs file work and rethrows its failures as FileFailure, with a line number only for a bad
 * token.
 */
#include "calc/file_failure.h"

#include "polyfile/reader.h"

namespace calc {

void ConcerningFile(const std::string& path, const std::function<void()>& body) {
  try {
    body();
  } catch (const FileFailure&) {
    // FileFailure is an rt::Error, so the last handler would rewrap it.
    throw;
  } catch (const rt::OutOfMemoryError&) {
    throw;
  } catch (const polyfile::TokenError& failure) {
    throw FileFailure(path, failure.what(), failure.line());
  } catch (const rt::Error& failure) {
    throw FileFailure(path, failure.what(), 0);
  }
}

}  // namespace calc
