#pragma once
// The built program run as a child process in a folder of its own: its own HOME and XDG folders
// (so it never meets a user's instance), no display, standard output and error kept in files. For
// bridge runs it reads the address line and talks to the bridge over loopback HTTP.
#include <httplib.h>
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrova::testing {

// The per-run environment shared by the processes of one test (a primary and its second launches).
struct ProgramEnv {
  std::filesystem::path root;  // home/, config/, data/, state/, run/ below it
  std::map<std::string, std::optional<std::string>> extra;  // nullopt: unset
  std::filesystem::path program;  // the program to run; empty: the one this build made
  std::vector<std::string> entries() const;
};

// A command's reply over the bridge when it succeeded with `value`.
inline nlohmann::json ok(const nlohmann::json& value) { return nlohmann::json{{"ok", value}}; }

class ProgramChild {
 public:
  // Starts the program with `args` (the program path is added) in `cwd`; output goes to
  // <cwd>/<tag>.out and <tag>.err.
  ProgramChild(const ProgramEnv& env, const std::filesystem::path& cwd, const std::vector<std::string>& args,
               const std::string& tag = "child");
  ~ProgramChild();
  ProgramChild(const ProgramChild&) = delete;
  ProgramChild& operator=(const ProgramChild&) = delete;

  pid_t pid() const { return m_pid; }
  std::string out() const;
  std::string err() const;

  // Waits until the child ends; answers its exit status (-1 when it died of a signal).
  int wait_exit();
  // Waits at most `limit` for the end (polling); nullopt when it still runs. For hangs that must
  // fail the test rather than time it out; the limit is generous, never a measure of speed.
  std::optional<int> wait_exit_for(std::chrono::milliseconds limit);
  void send(int sig) const { ::kill(m_pid, sig); }

  // Bridge runs: waits for the address line; false when the child ended first.
  bool wait_for_bridge();
  int port() const { return m_port; }
  const std::string& token() const { return m_token; }
  std::unique_ptr<httplib::Client> client() const;
  // POST /invoke/<name> with JSON arguments; answers the parsed reply object.
  nlohmann::json invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) const;
  // Waits until the log on standard output contains `text`.
  void wait_for_output(const std::string& text) const;

 private:
  std::filesystem::path m_cwd;
  std::string m_tag;
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_status = -1;
  int m_port = 0;
  std::string m_token;
};

}  // namespace zentrova::testing
