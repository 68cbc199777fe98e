// The observers of machine events.
#include "platform/machine_events.h"

#include <algorithm>
#include <vector>

namespace {
// Keeps a duplicate-free list of plain function pointers and calls them in the order added; an
// observer must not add or remove observers during a call, as the loop's iterators could become
// invalid.
std::vector<void (*)(const machine_event&)> observers;
}

void machine_events_observe(void (*observer)(const machine_event&)) {
  if (std::find(observers.begin(), observers.end(), observer) == observers.end()) observers.push_back(observer);
}

void machine_events_unobserve(void (*observer)(const machine_event&)) {
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void machine_event_raise(const machine_event& e) {
  for (auto* o : observers) o(e);
}
