// The AUTOEXEC.BAT editor: adds the wanted directories to the PATH command,
// changes or extends the wanted SET variables, and adds what is missing at
// the end of the file, as the @SetAutoexec directives ask.
#pragma once

struct run_state;

// Runs after the installation pass; does nothing without directives.
void edit_autoexec(run_state* rs);
