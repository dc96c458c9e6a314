// The bodies of POST /api/sync/push and POST /api/sync/pull and their replies. The records are
// the server's format: keys in the order below, unknown keys skipped, a key given twice or a
// required key missing fails the whole reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::sync {

inline constexpr const char* PUSH_PATH = "/api/sync/push";
inline constexpr const char* PULL_PATH = "/api/sync/pull";

// The server's error words that the client tells apart.
inline constexpr const char* ERR_INVALID = "invalid";
inline constexpr const char* ERR_FORBIDDEN = "forbidden";
inline constexpr const char* ERR_SERVER = "server_error";
inline constexpr const char* ERR_CATALOG_ONLY = "catalog_only";

struct PushEntry {
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  json data;
  std::string updated_at;
};

struct PushBatchRequest {
  std::vector<PushEntry> entries;
};

struct PushResult {
  bool accepted = false;
  std::optional<std::string> error;
  std::optional<std::string> detail;
  std::optional<int64_t> sync_version;
  std::optional<json> server_version;
  std::optional<std::string> server_updated_at;
};

struct PushBatchResponse {
  std::vector<PushResult> results;
};

struct PullEntity {
  std::string entity_type;
  std::string entity_id;
  json data;
  int64_t sync_version = 0;
  bool eliminado = false;
  std::string updated_at;
};

struct PullBucketResponse {
  std::string entity_type;
  std::vector<PullEntity> entities;
  bool has_more = false;
  std::optional<std::string> error;
  std::optional<std::string> detail;
};

struct PullBatchResponse {
  std::vector<PullBucketResponse> buckets;
};

// An "invalid" answer whose detail says this server does not handle the entity type at all.
bool is_not_served_detail(const std::optional<std::string>& detail);

// The debug form of a pulled entity, as the apply span records it.
std::string debug_form(const PullEntity& e);

}  // namespace marvolt::sync

MV_RECORD(marvolt::sync::PushEntry, entity_type, entity_id, operation, data, updated_at);
MV_RECORD(marvolt::sync::PushBatchRequest, entries);
MV_RECORD(marvolt::sync::PushResult, accepted, error, detail, sync_version, server_version, server_updated_at);
MV_RECORD(marvolt::sync::PushBatchResponse, results);
MV_RECORD(marvolt::sync::PullEntity, entity_type, entity_id, data, sync_version, eliminado, updated_at);
MV_RECORD(marvolt::sync::PullBucketResponse, entity_type, entities, has_more, error, detail);
MV_RECORD(marvolt::sync::PullBatchResponse, buckets);
