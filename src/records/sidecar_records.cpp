/*
 * Lists the JSON keys of the request sent to the page-rendering sidecar and of the response read
 * back, whose key names the sidecar has to share.
 */
#include "records/sidecar_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<JsSidecarRequest>>& RecordDesc<JsSidecarRequest>::fields() {
  using R = JsSidecarRequest;
  static const std::vector<FieldDesc<R>> f{field("url", &R::url), field("htmlSelector", &R::html_selector),
                                           field("regex", &R::regex), field("numberFormat", &R::number_format)};
  return f;
}

const std::vector<FieldDesc<JsSidecarResponse>>& RecordDesc<JsSidecarResponse>::fields() {
  using R = JsSidecarResponse;
  // The aliases let a response give the range under other names: {"min": 9.5, "max": 11} fills low
  // with 9.5 and high with 11.
  static const std::vector<FieldDesc<R>> f{
      field("bodyLength", &R::body_length),
      field("rawBody", &R::raw_body),
      field("selectorResult", &R::selector_result),
      field("selectorError", &R::selector_error),
      field("raw", &R::raw),
      field("price", &R::price),
      field("open", &R::open),
      with_aliases(field("low", &R::low), {"min"}),
      with_aliases(field("high", &R::high), {"max"}),
      field("volume", &R::volume),
      field("error", &R::error),
  };
  return f;
}

}  // namespace zentrova::records
