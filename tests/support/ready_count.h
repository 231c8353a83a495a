// Counts the calls of the callbacks a test hands to a service's `on_ready`;
// `holders` tells whether the service still keeps one of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace vistrel_test {

struct ReadyCount {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::function<void()> callback() const {
    return [c = calls] { c->fetch_add(1); };
  }
  int now() const { return calls->load(); }
  long holders() const { return calls.use_count() - 1; }
};

}  // namespace vistrel_test
