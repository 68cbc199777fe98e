// @CRCFILE(name): the CRC-16 of a whole file, -1 when it does not exist.
#include <cctype>

#include "codec/crc.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "script/literal.h"
#include "script/vars.h"
#include "support/memory.h"

void f_crcfile(run_state* rs, int handle, var_rec* var) {
  char* name = nullptr;
  call_args(rs, handle, {{ARG_STRING, &name}});
  if (!name) {
    var->value = -1;
    return;
  }
  for (char* p = name; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  if (!file_exists(name)) {
    var->value = -1;
  } else {
    int file = s_open(name, OPEN_READ | OPEN_BINARY, PERM_READ);
    int32_t size = file_size(name);
    // crc_of_file_part uses the shared work buffer, or a 512-byte one of its
    // own when the buffers have been released.
    var->value = crc_of_file_part(file, size > 0 ? static_cast<uint32_t>(size) : 0);
    s_close(file, "f_crcfile");
  }
  s_free(&name);
}
