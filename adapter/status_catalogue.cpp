#include "adapter/status_catalogue.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "status_catalogue_table.h"

namespace dmtevbus {
namespace {

using catalogue::kStatusRows;

const catalogue::StatusRow* findRow(int32_t status) {
  for (const auto& row : kStatusRows) {
    if (row.status == status) {
      return &row;
    }
  }
  return nullptr;
}

bool isLibcurlCode(int32_t status) {
  return status > 0 && status < static_cast<int32_t>(CURL_LAST);
}

constexpr std::size_t kSentenceCapacity = 384;
constexpr std::size_t kLibcurlCodes = static_cast<std::size_t>(CURL_LAST);

// Copies text into out, with each {field} replaced by value.
void fillIn(char (&out)[kSentenceCapacity], const char* text, const char* field,
            const char* value) {
  const std::size_t fieldLength = std::strlen(field);
  std::size_t length = 0;
  while (*text != '\0' && length + 1 < kSentenceCapacity) {
    if (std::strncmp(text, field, fieldLength) == 0) {
      length += static_cast<std::size_t>(
          std::snprintf(out + length, kSentenceCapacity - length, "%s", value));
      if (length >= kSentenceCapacity) {
        length = kSentenceCapacity - 1;
      }
      text += fieldLength;
    } else {
      out[length++] = *text++;
    }
  }
  out[length] = '\0';
}

// The sentences that embed a number or libcurl's words, written once on
// first use (a function's static is built once, whatever the threads) and
// only read afterwards.
struct FilledSentences {
  // The target's code: the number is the status itself, which the caller
  // has, so the shared sentence leaves it out.
  char targetCode[kSentenceCapacity];
  char libcurlOrTargetCode[kLibcurlCodes][kSentenceCapacity];

  FilledSentences() : targetCode{}, libcurlOrTargetCode{} {
    fillIn(targetCode, catalogue::kTargetCode.sentence, " {status}", "");
    for (std::size_t code = 1; code < kLibcurlCodes; ++code) {
      char number[16];
      std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(code));
      char withNumber[kSentenceCapacity];
      fillIn(withNumber, catalogue::kLibcurlOrTargetCode.sentence, "{status}", number);
      fillIn(libcurlOrTargetCode[code], withNumber, "{libcurl}",
             curl_easy_strerror(static_cast<CURLcode>(code)));
    }
  }
};

const FilledSentences& filledSentences() {
  static const FilledSentences sentences;
  return sentences;
}

}  // namespace

const char* statusName(int32_t status) {
  if (const catalogue::StatusRow* row = findRow(status)) {
    return row->name;
  }
  return isLibcurlCode(status) ? catalogue::kLibcurlOrTargetCode.name : catalogue::kTargetCode.name;
}

const char* statusText(int32_t status) {
  if (const catalogue::StatusRow* row = findRow(status)) {
    return row->sentence;
  }
  const FilledSentences& sentences = filledSentences();
  return isLibcurlCode(status) ? sentences.libcurlOrTargetCode[status] : sentences.targetCode;
}

}  // namespace dmtevbus
