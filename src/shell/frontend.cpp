#include "shell/frontend.h"

#include <memory>

#include "session/context.h"

namespace zentrova::shell {

void CommandRouter::route(std::string name, CommandArgs args, ReplySink reply) const {
  if (!m_dispatcher.contains(name)) {
    reply(std::unexpected(not_found_text(name)));
    return;
  }
  if (m_dispatcher.is_async(name)) {
    (void)m_dispatcher.dispatch(m_app, name, std::move(args), std::move(reply));
    return;
  }
  // The reply travels with the task: a task dropped at exit answers through the guard.
  struct Pending {
    ReplySink reply;
    bool answered = false;
    ~Pending() {
      if (!answered && reply) reply(std::unexpected(std::string("the application is shutting down")));
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->reply = std::move(reply);
  auto task = [this, name, args = std::move(args), pending]() mutable {
    pending->answered = true;
    (void)m_dispatcher.dispatch(m_app, name, std::move(args), std::move(pending->reply));
  };
  // A refused task is destroyed at once, and its guard answers.
  (void)m_queue.post(std::move(task));
}

}  // namespace zentrova::shell
