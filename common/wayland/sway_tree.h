#pragma once
// Sway's tree of outputs, workspaces and windows, as get_tree answers it.

#include <nlohmann/json.hpp>

namespace common {

// The focused node of a tree, depth first through tiled and floating children.
inline const nlohmann::json* focusedNode(const nlohmann::json& node) {
  if (node.value("focused", false)) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto it = node.find(children);
    if (it == node.end() || !it->is_array()) continue;
    for (const nlohmann::json& child : *it)
      if (const nlohmann::json* found = focusedNode(child)) return found;
  }
  return nullptr;
}

}  // namespace common
