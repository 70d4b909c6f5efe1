#pragma once
// An event the core sends the page, declared once beside the record it carries:
//
//   inline constexpr Event<QuoteProgressOut> kQuotesProgressEvent{"quotes:progress"};
//
// Emitters send it through that declaration (platform/events.h), and the page's contract lists it
// from the same declaration (records/events.h), so the name and the payload's form are written once.
// An Event<> carries no payload (null).
#include <string_view>

namespace zentrova::records {

template <class Payload = void>
struct Event {
  std::string_view name;
};

}  // namespace zentrova::records
