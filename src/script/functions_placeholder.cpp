// Stand-ins for built-in function handlers that the functions module has not
// built yet. Weak, so the real handlers replace them; each ends the run
// saying which function is missing.
#include "script/builtins.h"
#include "script/vars.h"
#include "support/errors.h"

#define FUNCTION_PLACEHOLDER(handler, name)                                  \
  __attribute__((weak)) void handler(run_state*, int, var_rec*) {            \
    fatal_error("The built-in function %s is not available yet", name);      \
  }

FUNCTION_PLACEHOLDER(f_crcfile, "@CRCFILE")
FUNCTION_PLACEHOLDER(f_write, "@WRITE")
FUNCTION_PLACEHOLDER(f_exists, "@EXISTS")
FUNCTION_PLACEHOLDER(f_direxists, "@DIREXISTS")
FUNCTION_PLACEHOLDER(f_system, "@SYSTEM")
FUNCTION_PLACEHOLDER(f_spawn, "@SPAWN")
FUNCTION_PLACEHOLDER(f_exit, "@EXIT")
FUNCTION_PLACEHOLDER(f_localwindow, "@LOCALWINDOW")
FUNCTION_PLACEHOLDER(f_flushoptions, "@FLUSHOPTIONS")
FUNCTION_PLACEHOLDER(f_setoption, "@SETOPTION")
FUNCTION_PLACEHOLDER(f_clearoption, "@CLEAROPTION")
FUNCTION_PLACEHOLDER(f_flushgroups, "@FLUSHGROUPS")
FUNCTION_PLACEHOLDER(f_setgroup, "@SETGROUP")
FUNCTION_PLACEHOLDER(f_cleargroup, "@CLEARGROUP")
FUNCTION_PLACEHOLDER(f_reboot, "@REBOOT")
FUNCTION_PLACEHOLDER(f_eval, "@EVAL")
FUNCTION_PLACEHOLDER(f_move, "@MOVE")
FUNCTION_PLACEHOLDER(f_movecstr, "@MOVECSTR")
FUNCTION_PLACEHOLDER(f_moveccstr, "@MOVECCSTR")
FUNCTION_PLACEHOLDER(f_returnvalue, "@RETURNVALUE")
FUNCTION_PLACEHOLDER(f_scriptline, "@SCRIPTLINE")
FUNCTION_PLACEHOLDER(f_min, "@MIN")
FUNCTION_PLACEHOLDER(f_max, "@MAX")
FUNCTION_PLACEHOLDER(f_strlen, "@STRLEN")
FUNCTION_PLACEHOLDER(f_flushkeyboard, "@FLUSHKEYBOARD")
FUNCTION_PLACEHOLDER(f_filesize, "@FILESIZE")
FUNCTION_PLACEHOLDER(f_filedate, "@FILEDATE")
FUNCTION_PLACEHOLDER(f_systemdate, "@SYSTEMDATE")
FUNCTION_PLACEHOLDER(f_strtodate, "@STRTODATE")
FUNCTION_PLACEHOLDER(f_datetostr, "@DATETOSTR")
FUNCTION_PLACEHOLDER(f_setenv, "@SETENV")
FUNCTION_PLACEHOLDER(f_getenv, "@GETENV")
FUNCTION_PLACEHOLDER(f_strhead, "@STRHEAD")
FUNCTION_PLACEHOLDER(f_strtail, "@STRTAIL")
FUNCTION_PLACEHOLDER(f_strmid, "@STRMID")
FUNCTION_PLACEHOLDER(f_strdel, "@STRDEL")
FUNCTION_PLACEHOLDER(f_strindex, "@STRINDEX")
FUNCTION_PLACEHOLDER(f_strfind, "@STRFIND")
FUNCTION_PLACEHOLDER(f_strrfind, "@STRRFIND")
FUNCTION_PLACEHOLDER(f_strtoken, "@STRTOKEN")
FUNCTION_PLACEHOLDER(f_strtoint, "@STRTOINT")
