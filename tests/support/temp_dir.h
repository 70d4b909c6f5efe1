#pragma once
// Fixtures shared by every test binary.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zentrova::testing {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Sets an environment variable for the scope, restoring the previous value (or absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Pins the local time zone for the scope.
class ScopedTz : public ScopedEnv {
 public:
  explicit ScopedTz(const std::string& zone) : ScopedEnv("TZ", zone) {}
};

// Writes a whole file (creating folders); test helper, aborts the test on failure.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace zentrova::testing
