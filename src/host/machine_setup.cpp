// Machine set-up from the host options.
#include "host/machine_setup.h"

#include <cctype>

#include "platform/profile.h"
#include "platform/runtime.h"

bool machine_setup(const host_options& options, std::string* error) {
  machine_profile profile;
  profile_default(&profile);
  if (!options.profile.empty() && !profile_load(options.profile, &profile, error)) return false;
  profile_install(profile);

  drives_reset();
  for (const auto& d : options.drives)
    if (!drive_map(d.letter, d.kind, d.dir, d.read_only, error, d.part)) return false;
  for (const auto& m : options.media)
    if (!drive_add_medium(m.letter, m.dir, m.read_only, error)) return false;

  // The program starts on the drive it was run from when that drive exists,
  // else on C:, else on the first drive there is.
  int current = -1;
  const std::string& exe = options.exe;
  if (exe.size() >= 2 && exe[1] == ':' && std::isalpha(static_cast<unsigned char>(exe[0]))) {
    int d = std::toupper(static_cast<unsigned char>(exe[0])) - 'A';
    if (drive_get_kind(static_cast<uint8_t>(d)) != DRIVE_ABSENT) current = d;
  }
  if (current < 0 && drive_get_kind(2) != DRIVE_ABSENT) current = 2;
  for (int d = 0; current < 0 && d < 26; ++d)
    if (drive_get_kind(static_cast<uint8_t>(d)) != DRIVE_ABSENT) current = d;
  drive_set_current(static_cast<uint8_t>(current < 0 ? 2 : current));

  rt_reset();
  if (!rt_env_init(options.env, error)) return false;
  rt_set_exec_allowed(options.allow_exec);
  return true;
}
