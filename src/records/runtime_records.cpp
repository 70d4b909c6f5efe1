/*
 * Holds the JSON key tables for the runtime manifest, the runtime status and the cancel reply. The
 * manifest is nested: its entries are records that in turn hold a node artifact, browser archives
 * and npm tarballs, each with a table of its own here. As each table is a static built on first
 * use and shared by reference, callers must treat it as fixed. The keys are camelCase and the
 * members snake_case, so each pair has to be kept in step by hand.
 */
#include "records/runtime_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<JsRuntimeNodeArtifact>>& RecordDesc<JsRuntimeNodeArtifact>::fields() {
  using R = JsRuntimeNodeArtifact;
  static const std::vector<FieldDesc<R>> f{field("url", &R::url), field("sha256", &R::sha256),
                                           field("downloadBytes", &R::download_bytes),
                                           field("extractedBinaryPath", &R::extracted_binary_path)};
  return f;
}

// Differs from the npm table in two keys: a browser archive has a revision where a tarball has a
// version, and it also names the subfolder it is installed to.
const std::vector<FieldDesc<JsRuntimeBrowserArtifact>>& RecordDesc<JsRuntimeBrowserArtifact>::fields() {
  using R = JsRuntimeBrowserArtifact;
  static const std::vector<FieldDesc<R>> f{field("name", &R::name),
                                           field("revision", &R::revision),
                                           field("url", &R::url),
                                           field("sha256", &R::sha256),
                                           field("downloadBytes", &R::download_bytes),
                                           field("installSubdir", &R::install_subdir)};
  return f;
}

const std::vector<FieldDesc<JsRuntimeNpmArtifact>>& RecordDesc<JsRuntimeNpmArtifact>::fields() {
  using R = JsRuntimeNpmArtifact;
  static const std::vector<FieldDesc<R>> f{field("name", &R::name), field("version", &R::version), field("url", &R::url),
                                           field("sha256", &R::sha256), field("downloadBytes", &R::download_bytes)};
  return f;
}

const std::vector<FieldDesc<JsRuntimeManifestEntry>>& RecordDesc<JsRuntimeManifestEntry>::fields() {
  using R = JsRuntimeManifestEntry;
  // The order of these lines is that of the signed form, so a key must not be moved or slipped in
  // without regard to the manifest's signature. Both entry kinds share the table: the url, sha256
  // and downloadBytes here belong to the legacy single archive and are optional, while an artifact
  // entry carries such values inside node and the two lists. An entry without npmArtifacts, for
  // example, reads as one with an empty list, so loops over it need no special case.
  static const std::vector<FieldDesc<R>> f{
      field("runtimeVersion", &R::runtime_version),
      field("nodeVersion", &R::node_version),
      field("playwrightVersion", &R::playwright_version),
      field("platform", &R::platform),
      field("url", &R::url),
      field("sha256", &R::sha256),
      field("downloadBytes", &R::download_bytes),
      field("installedBytes", &R::installed_bytes),
      field("node", &R::node),
      field_default("playwrightArtifacts", &R::playwright_artifacts, std::vector<JsRuntimeBrowserArtifact>{}),
      field_default("npmArtifacts", &R::npm_artifacts, std::vector<JsRuntimeNpmArtifact>{}),
  };
  return f;
}

// The signature travels in the same document as the entries it is listed after, so it is read as
// an ordinary text field; this table does no checking of it.
const std::vector<FieldDesc<JsRuntimeManifest>>& RecordDesc<JsRuntimeManifest>::fields() {
  using R = JsRuntimeManifest;
  static const std::vector<FieldDesc<R>> f{field("schemaVersion", &R::schema_version),
                                           field("publishedAt", &R::published_at), field("entries", &R::entries),
                                           field("signature", &R::signature)};
  return f;
}

const std::vector<FieldDesc<JsSystemRuntime>>& RecordDesc<JsSystemRuntime>::fields() {
  using R = JsSystemRuntime;
  static const std::vector<FieldDesc<R>> f{field("nodePath", &R::node_path),
                                           field("nodeVersion", &R::node_version),
                                           field("lowestNodeVersion", &R::lowest_node_version),
                                           field("nodeRecentEnough", &R::node_recent_enough),
                                           field("browserPath", &R::browser_path),
                                           field("browserFound", &R::browser_found),
                                           field("usable", &R::usable)};
  return f;
}

// Two keys may be absent on reading. Without systemRuntime the member is empty, and without
// downloadServerConfigured it is true, the same value as the member's initialiser; change the two
// together, or a default-built status and a read one will disagree.
const std::vector<FieldDesc<JsRuntimeStatus>>& RecordDesc<JsRuntimeStatus>::fields() {
  using R = JsRuntimeStatus;
  static const std::vector<FieldDesc<R>> f{field("featureEnabled", &R::feature_enabled),
                                           field("supported", &R::supported),
                                           field("state", &R::state),
                                           field("platform", &R::platform),
                                           field("source", &R::source),
                                           field("nodeCommand", &R::node_command),
                                           field("installPath", &R::install_path),
                                           field_default_none("systemRuntime", &R::system_runtime),
                                           field_default("downloadServerConfigured", &R::download_server_configured, true)};
  return f;
}

const std::vector<FieldDesc<JsRuntimeCancelResult>>& RecordDesc<JsRuntimeCancelResult>::fields() {
  using R = JsRuntimeCancelResult;
  static const std::vector<FieldDesc<R>> f{field("accepted", &R::accepted), field("operationId", &R::operation_id)};
  return f;
}

}  // namespace zentrova::records
