// The one observer of machine events.
#include "platform/machine_events.h"

namespace {
void (*observer_fn)(const machine_event&) = nullptr;
}

void machine_events_set_observer(void (*observer)(const machine_event&)) { observer_fn = observer; }

void machine_event_raise(const machine_event& e) {
  if (observer_fn) observer_fn(e);
}
