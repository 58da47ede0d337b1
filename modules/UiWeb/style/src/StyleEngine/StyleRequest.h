// The style request wire: the style request and the background validation request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ui_web::style_engine {

struct ElementFields {
  std::string id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string style;
  std::string hints;
  uint64_t state = 0;
  // A size container's content box from the last layout (width, height in px), which its
  // descendants' container queries and units read.
  std::optional<std::array<double, 2>> container;
};

struct SheetInput {
  std::string css;
  int64_t scope = -1;
  std::string identity;
  std::string baseUrl;
};

struct NodeInput {
  uint8_t kind = 0;
  int64_t parent = -1;
  std::string name;
  uint64_t nodeId = 0;
  bool hasText = false;
  std::optional<std::string> namespaceURI;  // absent: HTML
  std::vector<std::string> customStates;
  bool hasCustomStates = false;
  std::optional<uint64_t> assignedSlot;
  uint64_t assignedSlotOrder = 0;
  bool slotHasAssignedNodes = false;
  ElementFields fields;
};

struct UpdateInput {
  uint64_t nodeId = 0;
  ElementFields fields;
};

enum class RequestMode : uint8_t { Full, TimeOnly, Delta };

struct StyleRequest {
  std::optional<std::vector<UpdateInput>> updates;
  double viewportWidth = 0, viewportHeight = 0, devicePixelRatio = 1;
  uint32_t maxTouchPoints = 0;
  std::optional<std::vector<SheetInput>> sheets;
  std::optional<std::vector<NodeInput>> nodes;
  uint64_t client = 0;
  std::optional<uint64_t> token;
  std::optional<uint64_t> adopted;
  bool diffLog = false, invalidate = false, treeSparse = false, rowPatches = false, snapshots = false;
  // A full response may give a row equal to an earlier one of its rows as that row's index.
  bool rowReferences = false;
  RequestMode mode = RequestMode::Full;

  uint64_t device_key() const;
};

// Either a background validation value or a style request; the error text is the reader's.
struct ParsedRequest {
  std::optional<std::string> validateBackground;
  StyleRequest request;
};

// A full request's element records apart from its JSON, as ui_style_compute_tree lays them out.
struct NodeWire {
  const double* slots = nullptr;
  size_t slotCount = 0;
  std::string_view strings;
};

// With `wire`, the nodes come from it and the JSON must not list any.
std::optional<ParsedRequest> parseStyleRequest(std::string_view text, std::string& error, const NodeWire* wire = nullptr);

// SipHash-1-3 with an all-zero key.
class StyleHasher {
 public:
  StyleHasher();
  void write(const void* data, size_t length);  // whole words at a time where the stream is aligned
  void writeText(std::string_view text);  // the text, then one 0xFF byte
  void writeU64(uint64_t v) { write(&v, 8); }
  uint64_t finish() const;

 private:
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  size_t length_ = 0;
};

}  // namespace ui_web::style_engine
