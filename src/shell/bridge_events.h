#pragma once
// The loopback bridge's event stream (GET /events): every event published goes to every open stream
// in the order published, as Server-Sent Events. A stream begins with the comment frame
// ": connected" (from then on it sees every event), holds a worker while it is open, and is probed
// once a second while idle, so a closed one releases its worker.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

namespace zentrova::shell {

// "event: <name>\ndata: <payload>\n\n"; a payload with line breaks takes one data line per line.
[[nodiscard]] std::string sse_frame(std::string_view name, std::string_view payload);

class EventStreams {
 public:
  // Queues the event for every open stream. Any thread.
  void publish(std::string_view name, std::string_view payload);
  // Ends every stream at its next wake-up; no stream opened later sends anything.
  void stop();
  // Answers `res` with a new stream that lasts until the client goes or stop() is called.
  void serve(httplib::Response& res);

 private:
  struct Stream {
    std::deque<std::string> frames;
  };

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::list<Stream> m_streams;
  bool m_stopping = false;
};

}  // namespace zentrova::shell
