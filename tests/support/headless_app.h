#pragma once
// A test's own application: a headless platform and the context of the layer under test in one
// object, so a test hands the same `app` to operations (as the context) and inspects what the
// platform recorded (events, dialogs, menu).
#include <filesystem>
#include <utility>

#include "platform/headless_platform.h"

namespace zentrova::testing {

template <class LayerContext>
class HeadlessApp : public platform::HeadlessPlatform, public LayerContext {
 public:
  explicit HeadlessApp(std::filesystem::path root)
      : platform::HeadlessPlatform(std::move(root)), LayerContext(static_cast<platform::HeadlessPlatform&>(*this)) {}

  // The context's view of the platform (the recorded platform is this object itself).
  using LayerContext::platform;
};

}  // namespace zentrova::testing
