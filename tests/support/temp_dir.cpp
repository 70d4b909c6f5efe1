/*
 * Gives tests a disposable folder, scoped environment variables and whole-file text access; the
 * destructors undo what the constructors did.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zentrova::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zentrova-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec, as an exception leaving a
  // destructor would end the process.
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
  // Copied before the change below, since setenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  if (value) ::setenv(m_name.c_str(), value->c_str(), 1);
  else ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else ::unsetenv(m_name.c_str());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zentrova::testing
