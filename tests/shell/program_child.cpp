/*
 * Builds an environment and argument list, forks and execs the program with its output sent to
 * files, then follows the child by polling those files and waitpid. The destructor and the three
 * waiting methods share m_reaped and m_status, so whichever collects the child first stores the
 * result for the others. Bridge calls need wait_for_bridge to have returned true, because it fills
 * in the port and token that client and, through it, invoke use.
 */
#include "program_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace zentrova::testing {

// Later assignments win: the inherited environment comes first, then the fixed isolation values,
// then `extra`. A test can therefore set ZENTROVA_DEV_BRIDGE again although it is cleared here.
std::vector<std::string> ProgramEnv::entries() const {
  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Splits at the first '=' only, so "A=b=c" gives the name A and the value "b=c".
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = (root / "home").string();
  vars["XDG_CONFIG_HOME"] = (root / "config").string();
  vars["XDG_DATA_HOME"] = (root / "data").string();
  vars["XDG_STATE_HOME"] = (root / "state").string();
  vars["XDG_RUNTIME_DIR"] = (root / "run").string();
  vars["XDG_DOCUMENTS_DIR"] = std::nullopt;
  vars["DISPLAY"] = std::nullopt;
  vars["WAYLAND_DISPLAY"] = std::nullopt;
  vars["ZENTROVA_DEV_BRIDGE"] = std::nullopt;
  vars["TZ"] = "UTC";
  for (const auto& [k, v] : extra) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) {
    // A nullopt entry is left out entirely, which differs from passing the variable with an empty
    // value.
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

ProgramChild::ProgramChild(const ProgramEnv& env, const std::filesystem::path& cwd, const std::vector<std::string>& args,
                           const std::string& tag)
    : m_cwd(cwd), m_tag(tag) {
  std::filesystem::create_directories(env.root / "run");
  std::filesystem::permissions(env.root / "run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(cwd);
  const std::string binary = env.program.empty() ? std::string(ZENTROVA_BINARY_DIR "/zentrova") : env.program.string();
  // Everything the child needs is prepared before fork: after it only exec-safe calls run.
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = env.entries();
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not change or go out of scope before execve;
  // the same holds for env_text.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = (cwd / (tag + ".out")).string();
  const std::string err_path = (cwd / (tag + ".err")).string();
  const std::string cwd_text = cwd.string();

  m_pid = ::fork();
  if (m_pid == 0) {
    // The files are opened before chdir, so a relative `cwd` still resolves against the parent's
    // directory.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the parent's exit handlers and buffered output copied by fork. Status 126 means
    // the setup failed, 127 that execve did.
    if (out < 0 || err < 0 || ::chdir(cwd_text.c_str()) != 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The signal mask survives execve, so signals blocked in the test process would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (m_pid < 0) ADD_FAILURE() << "fork failed";
}

ProgramChild::~ProgramChild() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    (void)wait_exit();
  }
}

std::string ProgramChild::out() const { return read_text(m_cwd / (m_tag + ".out")); }
std::string ProgramChild::err() const { return read_text(m_cwd / (m_tag + ".err")); }

int ProgramChild::wait_exit() {
  if (!m_reaped) {
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return m_status;
}

std::optional<int> ProgramChild::wait_exit_for(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!m_reaped) {
    int status = 0;
    // Polled before the deadline check, so even a zero limit notices a child that has already
    // ended. On timeout the child stays unreaped and can be waited for again.
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_reaped = true;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m_status;
}

bool ProgramChild::wait_for_bridge() {
  const std::string prefix = "dev bridge: http://127.0.0.1:";
  for (;;) {
    std::string text = out();
    auto at = text.find(prefix);
    if (at != std::string::npos) {
      auto end = text.find('\n', at);
      // The line counts only once its newline has arrived, since a read may catch it half written.
      // "4711/?token=abc" gives port 4711 and token "abc".
      if (end != std::string::npos) {
        std::string line = text.substr(at + prefix.size(), end - at - prefix.size());
        m_port = std::stoi(line.substr(0, line.find('/')));
        m_token = line.substr(line.find("?token=") + 7);
        return true;
      }
    }
    int status = 0;
    if (!m_reaped && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_reaped = true;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (m_reaped) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::unique_ptr<httplib::Client> ProgramChild::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", m_port);
  c->set_read_timeout(120, 0);
  c->set_tcp_nodelay(true);
  c->set_default_headers({{"X-Zentrova-Token", m_token}});
  return c;
}

nlohmann::json ProgramChild::invoke(const std::string& name, const nlohmann::json& args) const {
  auto res = client()->Post(("/invoke/" + name).c_str(), args.dump(), "application/json");
  if (!res) {
    ADD_FAILURE() << "no answer to " << name;
    return nullptr;
  }
  EXPECT_EQ(res->status, 200) << name << ": " << res->body;
  // With exceptions off, a malformed body yields a discarded JSON value instead of throwing.
  return nlohmann::json::parse(res->body, nullptr, false);
}

void ProgramChild::wait_for_output(const std::string& text) const {
  // Each check rereads the whole file, so text written before the call counts too.
  wait_until([&] { return out().find(text) != std::string::npos; });
}

}  // namespace zentrova::testing
