#pragma once
// The loopback bridge: an interactive run without a window, for tests and a developer's browser. It
// serves on 127.0.0.1 only, at the port that ZENTROVA_DEV_BRIDGE names (0: a free one), and prints one
// line on standard output, "dev bridge: http://127.0.0.1:PORT/?token=TOKEN", once it listens.
//
//   GET  /<path>                    the embedded interface files (no token needed)
//   POST /invoke/<command>          JSON arguments (an empty body is {}; an application/octet-stream
//                                   body is a byte body) -> 200 {"ok": value} or {"err": text}
//   GET  /events?token=             Server-Sent Events, "event: <name>\ndata: <payload>\n\n", every
//                                   event the platform emits, in emission order, to every stream
//   POST /window/title              body: one JSON string (the page's window calls)
//   POST /window/background-color   body: one JSON string
//   POST /window/ready              the page's start-up has ended and its table is drawn (logged)
//   POST /window/chart-drawn        the price chart's first picture is on screen (logged)
//   POST /__test/dialog             a JSON array of answers for the next dialogs: a path, null
//                                   (cancelled) or "yes" / "no" / "cancel" / "ok"
//   POST /__test/menu/<id>          fires a menu item through the window's menu handler
//   GET  /__test/window             {"title", "backgroundColor", "quitRequested"}
//
// Every request but the file GETs carries the token (header X-Zentrova-Token; the event stream may
// give it as ?token=); without it the answer is 401. What the bridge reads is bounded: a request head
// of 64 KiB, a body of 256 MiB however it is framed (declared larger: 413 unread; chunked past it:
// cut off, the connection closed), no content coding (415), and a JSON body whose document would
// take more than 512 MiB is refused while it is read (413). A connection waits for its request head
// without holding a worker (up to 2 s idle, 10 s from its first byte; the oldest waiting are dropped
// past 256 per peer address); requests with the token are served before all others, and those
// without it by at most 16 workers at once. The platform is the headless one on the desktop
// folders: dialogs answer from the queued answers (none queued: cancelled), an exit request is
// recorded and does not end the run (a signal does), opened files and addresses are recorded.
//
// Its parts: the server and its connection handling (shell/bridge_server.h), the event stream
// (shell/bridge_events.h), the interface's files (shell/bridge_files.h); this front end routes the
// calls, checks the token and reads the calls' arguments.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/desktop_folders.h"
#include "shell/frontend.h"

namespace zentrova::shell {

// The environment variable that turns the bridge on, and the host it accepts.
inline constexpr std::string_view kDevBridgeVariable = "ZENTROVA_DEV_BRIDGE";

struct BridgeAddress {
  std::string host;
  int port = 0;
};
// "127.0.0.1:PORT" with PORT 0..65535. Error: "ZENTROVA_DEV_BRIDGE must be 127.0.0.1:PORT (the bridge
// listens on the loopback address only), not '<value>'".
Result<BridgeAddress> parse_bridge_address(std::string_view value);

// A token of 32 lower-case hex digits from the system's random source.
Result<std::string> make_bridge_token();

// Builds the bridge front end for an address text (parse_bridge_address's errors) on the desktop
// folders.
Result<std::unique_ptr<Frontend>> make_dev_bridge(std::string_view address, const platform::DesktopFolders& folders);

}  // namespace zentrova::shell
