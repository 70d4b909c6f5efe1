#pragma once
// What the core writes to the page-rendering sidecar and reads back from it.
#include <optional>
#include <string>

#include "records/json_form.h"

namespace zentrova::records {

struct JsSidecarRequest {
  std::string url;
  std::optional<std::string> html_selector;
  std::string regex;
  std::string number_format;
  bool operator==(const JsSidecarRequest&) const = default;
};

// Read only; "min" and "max" are further keys of "low" and "high".
struct JsSidecarResponse {
  Usize body_length;
  std::string raw_body;
  std::optional<std::string> selector_result;
  std::optional<std::string> selector_error;
  std::optional<std::string> raw;
  std::optional<double> price;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
  std::optional<std::string> error;
  bool operator==(const JsSidecarResponse&) const = default;
};

ZENTROVA_RECORD(JsSidecarRequest);
ZENTROVA_RECORD(JsSidecarResponse);

}  // namespace zentrova::records
