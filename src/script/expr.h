// Integer expressions of the script language, evaluated while parsed from
// the token stream, and the condition handling of @IF blocks.
#pragma once

#include <cstdint>

struct run_state;

// One expression; it ends at a ')' (left as a pushed-back token) or a ','
// (left as text); any other ending token is a syntax error.
int32_t eval_expr(run_state* rs, int handle);
// An expression whose binary operators bind at most as loosely as limit.
int32_t parse_expr(run_state* rs, int handle, int limit);
// After @IF: reads "(" condition ")" and positions the stream at the start of
// the branch to execute (or after the matching @ELSE / @ENDIF).
void parse_if(int handle, run_state* rs);
// Skips tokens up to and including the @ENDIF of the current level.
void skip_if(int handle, run_state* rs);
