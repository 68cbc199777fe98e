// The stages the run sequence calls that no module header declares yet:
// the signatures the entry relies on.
#pragma once

#include <cstdint>

struct run_state;

// The open script handle; ends the run rather than fail.
int open_data(run_state* rs, const char* path);
void compile(int script, run_state* rs);
void install(run_state* rs);
void edit_autoexec(run_state* rs);
void edit_config(run_state* rs);
// Runs the closing @Finish block; returns at once when there is none.
int run_finish(run_state* rs);

// The decoder: mode bits 1 compress, 2 decode, 4 initialise, 8 release.
using press_report = void (*)(const char* format, ...);
int press(uint16_t mode, int bias, int in_handle, int out_handle, int (*input_callback)(),
          int (*output_callback)(), press_report warning, press_report error,
          uint32_t stored_size, uint32_t orig_size, uint32_t* allowance, uint32_t* remaining,
          int last_fragment);
