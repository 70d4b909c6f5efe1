#pragma once
// Sends an event through its declaration (records/event.h): the payload is the declared record.
#include "base/result.h"
#include "platform/platform.h"
#include "records/event.h"
#include "records/json_form.h"

namespace zentrova::platform {

template <class Payload>
Status emit(Platform& platform, const records::Event<Payload>& event, const Payload& payload) {
  return platform.emit(event.name, records::to_compact(payload));
}

inline Status emit(Platform& platform, const records::Event<>& event) { return platform.emit(event.name, "null"); }

}  // namespace zentrova::platform
