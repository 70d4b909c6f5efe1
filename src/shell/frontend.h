#pragma once
// What shows the program to the user in an interactive run: the GTK window (shell/gtk/, a module
// loaded only for window runs) or the loopback bridge (shell/dev_bridge.h). Both carry page calls to
// the same command router and run the main loop on the main thread.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "shell/dispatch.h"
#include "shell/main_queue.h"

namespace zentrova::shell {

// Logged by both front ends when the page reports, through its window call "window/ready", that its
// start-up has ended and the portfolio table is drawn with its figures (the screenshot mode waits
// for it; the window benchmark times a launch by it).
inline constexpr std::string_view kPageReadyLog = "page ready: the start-up has ended and the portfolio table is drawn";
// Logged by both front ends when the page reports, through its window call "window/chart-drawn", that
// the price chart's first picture is on screen (its loads have ended and it drew what they left); it
// comes after the ready report or shortly before it (the screenshot mode waits for both).
inline constexpr std::string_view kChartDrawnLog = "chart drawn: the price chart's first picture is on screen";

// Carries one page call to its command: a synchronous command runs as a task of the main queue, an
// asynchronous one on the worker pool; an unknown name answers not_found_text at once. `reply` is
// called exactly once, on any thread (the front end takes the answer to the page on its own loop, in
// the order the answers were given). Without an open queue (the program is ending) a synchronous call
// is answered with the error "the application is shutting down".
class CommandRouter {
 public:
  CommandRouter(session::Context& app, const Dispatcher& dispatcher, MainQueue& queue)
      : m_app(app), m_dispatcher(dispatcher), m_queue(queue) {}
  void route(std::string name, CommandArgs args, ReplySink reply) const;
  // The main-thread queue commands and menu items are posted to (open before the loop runs).
  MainQueue& queue() const { return m_queue; }

 private:
  session::Context& m_app;
  const Dispatcher& m_dispatcher;
  MainQueue& m_queue;
};

class Frontend {
 public:
  virtual ~Frontend() = default;

  // The platform of this front end, taken once by the application object that is built on it. The
  // front end keeps using it (events, dialogs, window) for as long as it lives.
  virtual std::unique_ptr<platform::Platform> take_platform() = 0;

  // Starts serving page calls through `router` (the window, whose page has been loading since it
  // was created, answers the calls that waited for this; the bridge starts listening and prints its
  // address line). Called once, on the main thread, after set-up.
  [[nodiscard]] virtual Status start(const CommandRouter& router) = 0;

  // Runs the main loop on the calling thread: drains `queue` whenever tasks arrive, until an exit is
  // requested through the platform or the queue. Returns the exit status.
  virtual int run(MainQueue& queue) = 0;
};

}  // namespace zentrova::shell
