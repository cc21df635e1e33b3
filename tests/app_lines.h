#pragma once
// What a test application prints, one JSON line each (x11-client, the GTK
// entry), read in order, with the lines that a search for another read past
// kept for later.

#include "child.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct AppLines {
  static std::string describe(const nlohmann::json& event, bool withState) {
    const std::string key = event["key"].get<std::string>() + (event["press"] == true ? " down" : " up");
    return withState ? key + " " + std::to_string(event["state"].get<int>()) : key;
  }
  std::deque<nlohmann::json> backlog;

  std::optional<nlohmann::json> next(host::Child& app) {
    if (!backlog.empty()) {
      nlohmann::json event = std::move(backlog.front());
      backlog.pop_front();
      return event;
    }
    const auto line = app.readLine();
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line);
  }
  // The next line that has `key`.
  std::optional<nlohmann::json> answer(host::Child& app, const std::string& key) {
    std::deque<nlohmann::json> before;
    std::optional<nlohmann::json> found;
    while (auto event = next(app)) {
      if (event->contains(key)) {
        found = std::move(*event);
        break;
      }
      before.push_back(std::move(*event));
    }
    backlog.insert(backlog.begin(), before.begin(), before.end());
    return found;
  }
  // The next `count` key events, however long they take to come (each line
  // within the reader's limit): for keys the caller did not type itself.
  std::vector<std::string> keys(host::Child& app, std::size_t count, bool withState) {
    std::vector<std::string> keys;
    while (keys.size() < count) {
      const auto event = next(app);
      if (!event) break;
      if (event->contains("key")) keys.push_back(describe(*event, withState));
    }
    return keys;
  }
  // Every key event up to a "z" the caller has typed to know that
  // everything before it has arrived ("a down", or "a down 8" with the
  // modifier state when asked).
  std::vector<std::string> keysUntilZ(host::Child& app, bool withState) {
    std::vector<std::string> keys;
    while (auto event = next(app)) {
      if (!event->contains("key")) continue;
      const std::string key = describe(*event, false);
      if (key == "z up") break;
      if (key != "z down") keys.push_back(describe(*event, withState));
    }
    return keys;
  }
};

}  // namespace testing_support
