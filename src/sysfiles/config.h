// The CONFIG.SYS editor: raises FILES, BUFFERS and LASTDRIVE where they are
// below what the product needs, retires DEVICE lines of drivers that are
// loaded again, and adds the driver lines and missing settings at the end.
#pragma once

struct run_state;

// Runs after the AUTOEXEC.BAT editor; does nothing without directives.
void edit_config(run_state* rs);
