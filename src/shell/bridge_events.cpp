#include "shell/bridge_events.h"

#include <chrono>

namespace zentrova::shell {
namespace {

// An idle event stream is probed this often, so a closed one releases its thread.
constexpr auto kStreamProbe = std::chrono::seconds(1);

}  // namespace

// "event: <name>\ndata: <payload>\n\n"; a payload with line breaks takes one data line per line.
std::string sse_frame(std::string_view name, std::string_view payload) {
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  for (char c : payload) {
    if (c == '\n') {
      out += "\ndata: ";
    } else if (c != '\r') {
      out += c;
    }
  }
  out += "\n\n";
  return out;
}

void EventStreams::publish(std::string_view name, std::string_view payload) {
  const std::string frame = sse_frame(name, payload);
  {
    std::lock_guard lock(m_mutex);
    for (auto& s : m_streams) s.frames.push_back(frame);
  }
  m_cv.notify_all();
}

void EventStreams::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
}

void EventStreams::serve(httplib::Response& res) {
  auto stream = std::make_shared<std::list<Stream>::iterator>();
  {
    std::lock_guard lock(m_mutex);
    *stream = m_streams.emplace(m_streams.end());
    // The first frame tells the client that it will see every event from now on.
    (*stream)->frames.push_back(": connected\n\n");
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        std::deque<std::string> frames;
        {
          std::unique_lock lock(m_mutex);
          m_cv.wait_for(lock, kStreamProbe, [&] { return m_stopping || !(*stream)->frames.empty(); });
          if (m_stopping) return false;
          frames.swap((*stream)->frames);
        }
        if (frames.empty()) return sink.is_writable();
        for (const auto& f : frames) {
          if (!sink.write(f.data(), f.size())) return false;
        }
        return true;
      },
      [this, stream](bool) {
        std::lock_guard lock(m_mutex);
        m_streams.erase(*stream);
      });
}

}  // namespace zentrova::shell
