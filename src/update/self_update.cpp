/*
 * Replaces the running installation with an offered release: the installation is checked for
 * ownership, the archive streams to disk while a second thread hashes it, the digest is checked
 * against the signature, and the unpacked tree takes the root's place. download_and_install_update
 * drives this and claims the single install slot in the shared UpdaterState; install_release
 * unpacks and swaps, and leaves the transfer to download_verified_release. Temporary paths are
 * held by Cleanup guards, so an early return removes them; a guard is released only once its path
 * has been handed to the caller or renamed.
 */
#include "update/self_update.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <cstring>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/logging.h"
#include "quotes/quote_http.h"
#include "runtime/archive.h"
#include "settings/http_client.h"
#include "update/feed.h"
#include "platform/events.h"

namespace zentrova::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSelfUpdateLog = "app_lib::updater";
constexpr std::uint64_t kProgressStep = 256 * 1024;
constexpr std::uint64_t kMaxArchiveBytes = 2ull << 30;
constexpr std::uint64_t kMaxUnpackedBytes = 8ull << 30;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Why `root` does not hold the release layout with its marker, or nothing when it does.
std::optional<std::string> layout_problem(const fs::path& root) {
  static const std::set<std::string> kLayout = {"bin", "lib", "share", std::string(kInstallMarkerName)};
  std::error_code ec;
  // A failed increment also ends the loop, so ec has to be read again afterwards to tell a listing
  // error from a normal end. Only surplus entries are reported here: a missing bin, lib or share
  // passes.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!kLayout.contains(name)) return fmt::format("'{}' holds '{}' beyond the release layout", root.string(), name);
  }
  if (ec) return fmt::format("cannot list '{}': {}", root.string(), ec.message());
  auto marker = read_file(root / kInstallMarkerName);
  if (!marker) return fmt::format("no readable {} in '{}'", kInstallMarkerName, root.string());
  // With exceptions off, malformed text gives a discarded value that is not an object. The
  // is_object test must come first, because value() throws on other types; a missing field reads
  // as null and so differs from the expected text.
  auto j = nlohmann::json::parse(*marker, nullptr, false);
  if (!j.is_object() || j.value("owner", nlohmann::json()) != "self-updater" ||
      j.value("platform", nlohmann::json()) != kUpdatePlatformKey) {
    return fmt::format("{} in '{}' does not name the self-updater for {}", kInstallMarkerName, root.string(),
                       kUpdatePlatformKey);
  }
  return std::nullopt;
}

// Answers the first problem found, or nothing. lstat does not follow links, so a symbolic link to
// a folder is refused as "not a folder".
std::optional<std::string> ownership_problem(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fmt::format("cannot read '{}': {}", folder.string(), errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fmt::format("'{}' is not a folder", folder.string());
  if (st.st_uid != ::geteuid()) return fmt::format("'{}' belongs to another user", folder.string());
  if (::access(folder.c_str(), W_OK) != 0) return fmt::format("'{}' is not writable", folder.string());
  return std::nullopt;
}

// Removes a path of ours on every exit until released.
class Cleanup {
 public:
  explicit Cleanup(fs::path path) : m_path(std::move(path)) {}
  // An empty path means released. The error_code overload keeps a failed removal from throwing out
  // of the destructor; it is only logged.
  ~Cleanup() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
    if (ec) log::get(kSelfUpdateLog)->warn("failed to remove '{}': {}", m_path.string(), ec.message());
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  void release() { m_path.clear(); }

 private:
  fs::path m_path;
};

// Hashes and writes the download on a thread of its own, so that the receiving thread only copies:
// blocks of 1 MiB, at most four waiting. The first write error stops further writes; `finish` hands
// out the digest once every block was written, or the error.
class BackgroundHashWriter {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  // Bounds memory when the disk is slower than the network: four waiting blocks, one being filled
  // and one being written come to about 6 MiB.
  static constexpr std::size_t kMaxQueued = 4;

  explicit BackgroundHashWriter(int fd) : m_fd(fd), m_thread([this] { run(); }) { m_block.reserve(kBlockBytes); }
  // Joins on early exits too; destroying a std::thread that is still joinable would terminate the
  // program.
  ~BackgroundHashWriter() { stop(); }
  BackgroundHashWriter(const BackgroundHashWriter&) = delete;
  BackgroundHashWriter& operator=(const BackgroundHashWriter&) = delete;

  // False once a write failed (the transfer should end).
  bool add(std::string_view bytes) {
    // Cuts chunks at block borders. With 1,000,000 bytes in the block and a chunk of 100,000, the
    // first 48,576 fill it to 1,048,576 and it is queued; the other 51,424 start the next block.
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), kBlockBytes - m_block.size());
      m_block.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // A write error is noticed only when a block is full. The refused block stays full, so a
      // later add takes 0 bytes and is refused again.
      if (m_block.size() == kBlockBytes && !push()) return false;
    }
    return true;
  }

  // Call once, after the last add. The partly filled block is queued first, then the thread is
  // joined; only after the join can m_error and m_hash be read here without the lock.
  Result<Blake2b512Digest> finish() {
    if (!m_block.empty()) (void)push();
    stop();
    if (!m_error.empty()) return fail(m_error);
    return m_hash.finish();
  }

 private:
  bool push() {
    std::unique_lock lock(m_mutex);
    // The error is part of the condition because the writing thread ends on a failure: nobody
    // would empty a full queue any more, and the wait would never return.
    m_space.wait(lock, [&] { return m_queue.size() < kMaxQueued || !m_error.empty(); });
    if (!m_error.empty()) return false;
    m_queue.push_back(std::move(m_block));
    // A moved-from string has an unspecified value, so the block is replaced before it is filled
    // again.
    m_block = std::string();
    m_block.reserve(kBlockBytes);
    m_ready.notify_one();
    return true;
  }

  // m_done is set under the mutex so that the thread cannot miss it between testing its condition
  // and going to sleep. The joinable test lets the destructor call this again after finish.
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_ready.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

  void run() {
    for (;;) {
      std::string block;
      {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_done; });
        // An empty queue here means m_done is set. Blocks still queued at that time are written
        // first, so stopping loses no data.
        if (m_queue.empty()) return;
        block = std::move(m_queue.front());
        m_queue.pop_front();
      }
      // The lock is already released, so the receiving thread can queue further blocks while this
      // one is hashed and written.
      m_space.notify_one();
      if (!write_block(block)) return;
    }
  }

  bool write_block(std::string_view block) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_error.empty()) return false;
    }
    // Hashed once as a whole, before the loop, since write may take the block in several pieces.
    // If a write then fails, finish answers the error and not this digest.
    m_hash.update(block);
    while (!block.empty()) {
      ssize_t n = ::write(m_fd, block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(m_mutex);
        m_error = errno_text(errno);
        // Wakes a push that waits on a full queue, so that it sees the error and returns false.
        m_space.notify_all();
        return false;
      }
      block.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Borrowed: the caller keeps it open until the thread has been joined.
  int m_fd;
  // Used by the writing thread alone until the join, as m_block is by the receiving thread;
  // neither needs the mutex.
  Blake2b512 m_hash;
  std::string m_block;
  std::mutex m_mutex;
  std::condition_variable m_ready, m_space;
  std::deque<std::string> m_queue;  // guarded by m_mutex
  bool m_done = false;              // guarded by m_mutex
  std::string m_error;              // guarded by m_mutex
  std::thread m_thread;             // last: starts once everything above exists
};

}  // namespace

fs::path running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

Result<fs::path> owned_install_root(const fs::path& executable) {
  auto refuse = [](const std::string& why) { return fail("this installation is not managed by the self-updater: " + why); };
  std::error_code ec;
  // Links are resolved first, so a program started through a symbolic link is judged by where it
  // really lies.
  const fs::path real = fs::canonical(executable, ec);
  if (ec) return refuse(fmt::format("cannot resolve '{}': {}", executable.string(), ec.message()));
  if (real.filename() != "zentrova" || real.parent_path().filename() != "bin") {
    return refuse(fmt::format("'{}' is not <root>/bin/zentrova", real.string()));
  }
  const fs::path root = real.parent_path().parent_path();
  // /bin/zentrova would give "/" as its root, which has no sibling folder to swap with.
  if (root == root.root_path()) return refuse("the program lies in the file system's root");
  // The parent counts as well: the download, the unpacked folder and both renames change entries
  // in it, not in the root.
  for (const fs::path& folder : {root, root.parent_path()}) {
    if (auto problem = ownership_problem(folder)) return refuse(*problem);
  }
  if (auto problem = layout_problem(root)) return refuse(*problem);
  return root;
}

void remove_previous_install(const fs::path& executable) {
  auto root = owned_install_root(executable);
  if (!root) return;
  fs::path previous = *root;
  // += extends the last name, /opt/app to /opt/app.previous, where / would name a child of the
  // root.
  previous += ".previous";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link is found too; remove_all then
  // deletes the link and not its target.
  if (!fs::exists(fs::symlink_status(previous, ec))) return;
  fs::remove_all(previous, ec);
  if (ec)
    log::get(kSelfUpdateLog)->warn("failed to remove the previous installation '{}': {}", previous.string(), ec.message());
  else log::get(kSelfUpdateLog)->info("removed the previous installation '{}'", previous.string());
}

Result<fs::path> download_verified_release(const quotes::Context& app, const OfferedUpdate& offer,
                                           const fs::path& file_prefix, const std::vector<ReleasePublicKey>& keys,
                                           const DownloadEventSink& sink) {
  auto log = log::get(kSelfUpdateLog);
  if (!offer.url.starts_with("https://")) return fail("update download must use https: " + offer.url);
  // Parsed before any file is created or request sent, so an unreadable signature costs no
  // download.
  auto signature = parse_release_signature(offer.signature);
  if (!signature) return fail(signature.error());
  const std::string archive_name = release_archive_name(offer.version);

  std::string download_template = file_prefix.string() + "XXXXXX";
  // mkstemp replaces the six X in place and creates the file itself, so an existing file is never
  // reused.
  int raw_fd = ::mkstemp(download_template.data());
  if (raw_fd < 0) {
    return fail(fmt::format("failed to create the update download beside '{}': {}", file_prefix.parent_path().string(),
                            errno_text(errno)));
  }
  UniqueFd fd(raw_fd);
  const fs::path download_path = download_template;
  Cleanup remove_download(download_path);

  auto client = quotes::build_http_client(app);
  if (!client) return fail(client.error());
  std::uint64_t received = 0, unreported = 0;
  std::optional<BackgroundHashWriter> writer;
  // Declared after fd, so on an early return the writer joins its thread before the descriptor is
  // closed.
  writer.emplace(fd.get());
  settings::HttpRequestOptions options;
  options.limits = settings::HttpLimits{std::chrono::milliseconds{10'000}, std::chrono::milliseconds{0}, kMaxArchiveBytes,
                                        std::chrono::milliseconds{45'000}};
  options.on_response = [&](long status, const std::string&, std::optional<std::uint64_t> length) {
    // An error status sends no "started" event; the status is reported after the transfer.
    if (status < 200 || status > 299) return false;
    if (sink)
      sink(records::UpdateDownloadStage::started,
           {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}});
    return true;
  };
  options.on_body = [&](std::string_view chunk) {
    if (!writer->add(chunk)) return false;
    received += chunk.size();
    unreported += chunk.size();
    // Small chunks are gathered into one event: with chunks of 100,000 bytes the third brings the
    // count to 300,000, past 262,144, and all 300,000 are reported.
    if (sink && unreported >= kProgressStep) {
      sink(records::UpdateDownloadStage::progress, {{"chunkLength", unreported}});
      unreported = 0;
    }
    return true;
  };
  log->info("update download start: version={} url='{}'", offer.version, offer.url);
  // The prefix test above sees only the first address; this covers the ones a redirect leads to.
  options.https_redirects_only = true;
  auto response = client->get(offer.url, options);
  // Called even when the transfer failed, to join the thread. The write error is tested first: a
  // failed write makes on_body return false, and the transfer error that follows would hide the
  // cause.
  auto digest = writer->finish();
  writer.reset();
  if (!digest) return fail("failed to write the update download: " + digest.error());
  if (!response) return fail(fmt::format("update download failed for '{}': {}", offer.url, response.error().message));
  if (!response->is_success()) {
    return fail(fmt::format("update download answered HTTP {} for '{}'", response->status_text(), offer.url));
  }
  // Reports the remainder, so the chunk lengths add up to the bytes received. This precedes
  // verification, so full progress does not yet mean an accepted archive.
  if (sink && unreported > 0) sink(records::UpdateDownloadStage::progress, {{"chunkLength", unreported}});
  if (auto s = sync_file(fd); !s) return fail("failed to write the update download: " + s.error());
  fd = UniqueFd();
  // The digest comes from the bytes as they arrived, without reading the file again. The name is
  // built from the offered version, so a genuine signature for another version's archive is
  // refused.
  if (auto v = verify_release_signature(*signature, *digest, archive_name, keys); !v) return fail(v.error());
  log->info("update download verified: version={} bytes={}", offer.version, received);
  remove_download.release();
  return download_path;
}

Status install_release(const quotes::Context& app, const OfferedUpdate& offer, const fs::path& root,
                       const std::vector<ReleasePublicKey>& keys, const DownloadEventSink& sink) {
  auto log = log::get(kSelfUpdateLog);
  const std::string archive_name = release_archive_name(offer.version);
  const fs::path parent = root.parent_path();
  const std::string base = root.filename().string();

  // The download, beside the root so that nothing is written anywhere else.
  auto downloaded = download_verified_release(app, offer, parent / ("." + base + ".download-"), keys, sink);
  if (!downloaded) return fail(downloaded.error());
  const fs::path download_path = *downloaded;
  // Removes the archive on success as well, since it is not needed once unpacked.
  Cleanup remove_download(download_path);
  if (sink) sink(records::UpdateDownloadStage::finished, nlohmann::json::object());

  // Unpacking into a sibling folder, checked before anything is swapped.
  std::string staging_template = (parent / ("." + base + ".update-XXXXXX")).string();
  // A sibling lies on the root's file system, which rename requires. mkdtemp gives the folder mode
  // 0700, so it is widened to 0755 before it becomes the root.
  if (::mkdtemp(staging_template.data()) == nullptr) {
    return fail(fmt::format("failed to unpack the update: cannot create a folder beside '{}': {}", root.string(),
                            errno_text(errno)));
  }
  const fs::path staging = staging_template;
  Cleanup remove_staging(staging);
  runtime::ExtractionBudget budget(kMaxUnpackedBytes, runtime::ExtractionBudget::kMaxEntriesPerArchive);
  if (auto s = runtime::extract_archive_file(download_path, archive_name, staging, budget); !s) {
    return fail("failed to unpack the update: " + s.error());
  }
  if (auto program = runtime::resolve_extracted_binary(staging, "bin/zentrova"); !program) {
    return fail("the update archive has no program bin/zentrova");
  }
  // The same check that owned_install_root makes, so an installed release still counts as owned at
  // the next update.
  if (auto problem = layout_problem(staging)) return fail("the update archive has no release layout: " + *problem);
  ::chmod(staging.c_str(), 0755);

  // The swap: the old root steps aside, the new one takes its name; a failed second rename puts the
  // old one back.
  fs::path previous = root;
  previous += ".previous";
  std::error_code ec;
  // rename cannot replace a folder that has contents, so an older .previous must go first; a
  // missing one is no error.
  fs::remove_all(previous, ec);
  if (ec)
    return fail(
        fmt::format("failed to replace '{}': cannot remove '{}': {}", root.string(), previous.string(), ec.message()));
  if (::rename(root.c_str(), previous.c_str()) != 0) {
    return fail(fmt::format("failed to replace '{}': {}", root.string(), errno_text(errno)));
  }
  if (::rename(staging.c_str(), root.c_str()) != 0) {
    // Saved because the rename that restores the old root may overwrite errno. If restoring fails
    // too, the old installation stays under .previous.
    const int e = errno;
    if (::rename(previous.c_str(), root.c_str()) != 0) {
      log->error("failed to restore '{}' from '{}': {}", root.string(), previous.string(), errno_text(errno));
    }
    return fail(fmt::format("failed to replace '{}': {}", root.string(), errno_text(e)));
  }
  remove_staging.release();
  (void)sync_directory(parent);
  log->info("update installed: version={} root='{}'", offer.version, root.string());
  return {};
}

Status download_and_install_update(Context& app, std::string_view rid, const fs::path& executable) {
  UpdaterState& state = app.updater_state();
  OfferedUpdate offer;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.offers.find(std::string(rid));
    if (it == state.offers.end()) return fail(fmt::format("no update offered under rid '{}'", rid));
    if (state.installing) return fail("an update is already being installed");
    // Copied under the lock, so the install does not depend on the entry while the mutex is free.
    offer = it->second;
    state.installing = true;
  }
  // Frees the slot on every return below. It is created only after the claim, so a refused call
  // cannot clear the flag of the install that is running.
  struct Release {
    UpdaterState& state;
    ~Release() {
      std::lock_guard lock(state.mutex);
      state.installing = false;
    }
  } release{state};

  auto root = owned_install_root(executable);
  if (!root) return fail(root.error());
  auto keys = trusted_release_keys();
  if (!keys) return fail(keys.error());
  auto sink = [&app](records::UpdateDownloadStage event, const nlohmann::json& data) {
    (void)platform::emit(app.platform(), records::kUpdateDownloadEvent, records::UpdateDownloadEvent{event, {data}});
  };
  auto installed = install_release(app, offer, *root, *keys, sink);
  // The offer stays listed after a failure, so the same rid can be tried again.
  if (!installed) {
    log::get(kSelfUpdateLog)->error("update install failed: {}", installed.error());
    return installed;
  }
  // Declared after release and so destroyed before it; release locks the same mutex in its
  // destructor.
  std::lock_guard lock(state.mutex);
  state.offers.erase(std::string(rid));
  return {};
}

}  // namespace zentrova::update
