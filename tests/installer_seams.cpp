// Linked into every test program of the installer folders: installs the
// interfaces between the folders before any test runs, as setload_main does
// at start-up.
#include "main/seams.h"

namespace {

const bool installed = (install_seams(), true);

}  // namespace
