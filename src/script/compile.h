// The script compiler: the statement loop that reads the script token by
// token and carries out each statement at once, labels and @Goto, @Chain, the
// @If family as statements, the @DefineVars, @Simulate and @Display blocks,
// the closing @Finish block, and the suspension of the script around
// external programs.
#pragma once

#include <cstdint>

struct run_state;
struct install_script_ops;

// Runs the script from the reader's position to its end or @Finish, then
// checks the output and input drives and closes the script.
void compile(int script, run_state* rs);
// The statement loop without the start-up work of compile: returns
// TK_DEFINEDISK as soon as a @DefineDisk keyword has been read (consumed),
// or TK_EOF after the end-of-script checks at the end or at @Finish.
int16_t compile_until_disk(int script, run_state* rs);
// The script handle and run record remembered by the first compile.
int compile_script_handle();
// The script's part in an immediate-mode installation (the next disk block),
// for install_set_script_ops.
const install_script_ops* script_install_ops();
run_state* compile_run_state();

// Closes the script, remembering its position (and the screen while the
// closing block has not been reached); *handle becomes -1.
void close_script(int* handle);
// Opens the script again at the remembered position; *handle is the new one.
void reopen_script(run_state* rs, int* handle);

// Handles @If, @ElseIf, @Else and @EndIf met as a statement; false for any
// other token.
bool if_statement(int handle, run_state* rs, int16_t tok);

// The variable type a declaration keyword of @DefineVars gives, 0 for any
// other token (token_text tells @QString and @Byte from a quoted string and
// a one-letter word).
uint16_t declared_type(int16_t tok);
// A declaration of @DefineVars when token t is a type keyword: the name,
// which must be new, becomes a variable of that type, and an assignment may
// follow. False for any other token, of which nothing is read.
bool var_declaration(int handle, run_state* rs, int16_t t);
// The arguments of @Execute: ("program", "arguments") or "program",
// "arguments", or one string; the program must be given. *args stays null
// for one string. The texts are the caller's to release.
void execute_arguments(int handle, run_state* rs, char** program, char** args);
// The label name after @Goto, which must be given; the caller releases it.
char* goto_target(int handle);

// Block parsers of the compiler (the opening keyword has been read).
void get_vars(int handle, run_state* rs);
void get_simulate(int handle, run_state* rs);
void get_display(int handle, run_state* rs);

// The closing block; 0 at once when the script had no @Finish.
int run_finish(run_state* rs);

// The block pairs: the opening keyword of a closing one (0 for any other
// token), and whether a token opens a block.
int16_t block_opening_of(int16_t closing);
bool is_block_opening(int16_t tok);

// Token of the block being executed (0 at top level).
int16_t current_block();
// A block parser that met @Goto pushes it back, calls this and returns.
void set_goto_pending();

// Label of the distribution disk holding the script, or null.
const char* script_disk_label();
// Sets it (a copy is kept) when it is still unset.
void set_script_disk_label_once(const char* label);

// The script position for a label or the completion count: the blanks that follow
// (the rest of the line) are consumed first, so that no line feed or carriage
// return pushed back by the reader is counted as unread file data.
uint32_t settled_tell(int handle);

// The 500-byte work string shared by the block parsers.
char* compile_temp_string();

// Block parsers of other modules that the statement loop dispatches to
// (each is given the script handle after its opening keyword).
void get_disk(int handle, run_state* rs);
void get_groups(int handle, run_state* rs);
void get_out_drive(int handle, run_state* rs);
void get_subdir(int handle, run_state* rs);
void get_options(int handle, run_state* rs);
void get_autoexec(int handle, run_state* rs);
void get_config(int handle, run_state* rs);
void get_string(int handle, run_state* rs);
void get_integer(int handle, run_state* rs);
// The disk-type question for drive (0 = A); returns when its type is known.
void ask_disk_type(run_state* rs, int drive);
