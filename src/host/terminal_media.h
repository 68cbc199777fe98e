// Host keys that change the media of the emulated floppy drives in a
// terminal run, where no key script can: F12 puts the next medium into the
// chosen drive (medium 1, 2, ..., n, then no disk, then 1 again), Shift+F12
// chooses the next floppy drive. Both keys belong to the host and never
// reach the emulated keyboard.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

constexpr uint16_t MEDIA_KEY_NEXT_DISK = 0x8600;   // F12
constexpr uint16_t MEDIA_KEY_NEXT_DRIVE = 0x8800;  // Shift+F12

struct media_keys {
  int drive = -1;  // floppy drive chosen with Shift+F12 (0 = A), -1 for none yet
  mutable std::map<std::pair<int, int>, std::string> labels;  // (drive, medium): label read
};

// The floppy drive the keys act on (0 = A): the chosen one while it is a
// floppy drive, else the first floppy drive with more than one medium, else
// the first floppy drive; -1 when there is no floppy drive.
int media_target_drive(const media_keys& state);

// True when `key` is one of the media keys; it has then been acted on and
// is not to be passed on.
bool media_key(media_keys* state, uint16_t key);

// The status line for the target drive, naming the medium in it by its
// DISK.ID label when it has one, for example
// "Drive A: "Starfield Viewer Disk 2" (2 of 2) — F12 changes the disk", else
// by its place ("Drive A: disk 2 of 2 — ..."), or "Drive A: no disk — ..."
// (UTF-8); with several floppy drives it also names the key that chooses
// another. "" without a floppy drive.
std::string media_status(const media_keys& state);
