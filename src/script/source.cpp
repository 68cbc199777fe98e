// The script's name for the records of the installation description.
#include "script/source.h"

#include <set>
#include <string>

#include "script/reader.h"
#include "script/vars.h"

namespace {

// The base names of the scripts read in this run (a @Chain may open others);
// the records keep pointers into it, so entries are never removed.
std::set<std::string> script_names;

const char* script_file_name(run_state* rs) {
  char key[] = "@SCRIPTFILE";
  var_rec* v = find_var(rs, key);
  const char* full = v ? v->text_value : nullptr;
  if (!full || !*full) return nullptr;
  const char* base = full;
  for (const char* p = full; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return script_names.insert(base).first->c_str();
}

}  // namespace

void stamp_source(run_state* rs, const char** file, uint32_t* line) {
  *file = script_file_name(rs);
  *line = reader_line();
}
