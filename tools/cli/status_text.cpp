#include "tools/cli/status_text.h"

#include <curl/curl.h>

#include "status_sentences_table.h"

namespace dmtevbus::cli {

namespace {

std::string fillIn(std::string text, const std::string& field, const std::string& value) {
  for (size_t at = text.find(field); at != std::string::npos;
       at = text.find(field, at + value.size())) {
    text.replace(at, field.size(), value);
  }
  return text;
}

StatusText fromTemplate(const sentences::StatusTemplate& entry, int32_t status) {
  return {entry.name, fillIn(entry.sentence, "{status}", std::to_string(status))};
}

}  // namespace

StatusText describeStatus(int32_t status, StatusSource source) {
  // The library's own codes come first: a target could send one of these
  // values as its error code too, and then the library's meaning is the more
  // likely one.
  for (const auto& row : sentences::kStatusRows) {
    if (row.status == status && (!row.createOnly || source == StatusSource::kCreate)) {
      return {row.name, row.sentence};
    }
  }
  // Only a positive value that libcurl defines can be libcurl's; its text is
  // a plain table look-up that needs no initialised library.
  if (status > 0 && status < CURL_LAST) {
    StatusText text = fromTemplate(sentences::kLibcurlOrTargetCode, status);
    text.sentence =
        fillIn(text.sentence, "{libcurl}", curl_easy_strerror(static_cast<CURLcode>(status)));
    return text;
  }
  return fromTemplate(sentences::kTargetCode, status);
}

}  // namespace dmtevbus::cli
