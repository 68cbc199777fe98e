// The start-up file directives: the @SetAutoexec and @SetConfig blocks of the
// script and the records in which they leave the wanted changes of
// AUTOEXEC.BAT and CONFIG.SYS for the editors that run after installing.
#pragma once

#include <cstdint>

struct run_state;

// flags of both directive records.
enum : uint8_t { SHOW_CHANGES = 0x01 };  // report changes also when the file itself is changed

// set_flags of set_rec.
enum : uint8_t { SET_DONE = 0x01 };  // the variable was found and handled in the file

enum : int {
  MAX_PATH_NODES = 356,
  MAX_VERBATIM = 255,
  MAX_DEVICES = 509,
};

struct node {
  char* text;
  node* next;
};

// One @SetReplace, @SetAppend or @SetPrepend.
struct set_rec {
  int16_t kind;    // TK_SETREPLACE, TK_SETAPPEND or TK_SETPREPEND
  char* var_name;  // as written in the script (owned)
  node* first;     // the value's parts (one node holding it all for @SetReplace)
  node* last;
  set_rec* next;
  uint8_t set_flags;  // SET_DONE
  char* value_text;   // the text the nodes point into, when the record owns it
};

struct autoexec_directives {
  char* path_nodes[MAX_PATH_NODES + 1];  // directories the PATH must hold; null-ended
  char* verbatim[MAX_VERBATIM + 1];      // whole lines to be added; null-ended
  uint16_t mode;                         // TK_OVERWRITE ... TK_SCREENPROTO
  set_rec* sets;                         // in script order
  uint8_t flags;                         // SHOW_CHANGES
};

struct config_directives {
  uint8_t lastdrive;               // wanted LASTDRIVE letter, 0 for none
  uint16_t files;                  // wanted minimum FILES, 0 for none
  uint16_t buffers;                // wanted minimum BUFFERS, 0 for none
  char* devices[MAX_DEVICES + 1];  // DEVICE drivers to be loaded; null-ended
  uint16_t mode;
  uint8_t flags;
};

// What the statements of the two blocks hand over once each has been read
// and its rules checked: the installer keeps the values in the run's
// directive records, setload-lib check only drops them. Index counts the
// statement's kind in its block.
struct directive_actions {
  void (*path_node)(run_state* rs, int index, char* node);  // each node of @Path
  void (*path)(run_state* rs, char* value);                 // after them: the text they point into
  void (*verbatim)(run_state* rs, int index, char* line);
  void (*set)(run_state* rs, int16_t kind, char* name, char* value);  // TK_SETREPLACE ...
  void (*files)(run_state* rs, uint16_t n);
  void (*buffers)(run_state* rs, uint16_t n);
  void (*lastdrive)(run_state* rs, uint8_t letter);
  void (*device)(run_state* rs, int index, char* name);
};

// What one block has had so far, for the statements' limits.
struct directive_counts {
  int path_nodes;
  int verbatim;
  int devices;
};

// Reads the statement that token t opens when it is one of the block's own
// (block TK_SETAUTOEXEC or TK_SETCONFIG), checks its rules and hands it to
// the actions. False for any other token, of which nothing is read.
bool directive_statement(int handle, run_state* rs, int16_t block, int16_t t, const directive_actions* a,
                         directive_counts* n);

// Block parsers (the opening keyword has been read).
void get_autoexec(int handle, run_state* rs);
void get_config(int handle, run_state* rs);

// Next part of a ';'-separated list of directories, cut in place, or null at
// the end; *cursor moves past it. Characters that cannot be in a path are
// skipped before a part and end it.
char* next_node(char** cursor);
// A new set_rec whose nodes are the parts of text given by next_node (kind
// and name left unset). The nodes point into text.
set_rec* build_node_list(char* text);
// A new set_rec whose nodes are the ';'-separated parts of text with their
// surrounding blanks removed and empty parts dropped; the rest of each part
// is kept as it stands (a value read from a file). The nodes point into text.
set_rec* build_value_list(char* text);
// Releases the nodes, the name, an owned value text and the record.
void free_set_rec(set_rec** rec);

// Text helpers of the directives and editors (ASCII case only).
bool same_ignoring_case(const char* a, const char* b);
