// The assignment statement, over the variable store of support/var_store.h.
#pragma once

#include <cstdint>

#include "support/var_store.h"

struct run_state;

// Performs the assignment statement whose variable name is in token_text.
// Returns 1 when it was one, 0 otherwise (and at once when decline is set).
int assign_var(int handle, run_state* rs, int decline);
