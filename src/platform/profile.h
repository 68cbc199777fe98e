// The machine profile: every fact of the emulated PC that is not a file or a
// drive mapping. The host loads it once before the run (a text file of
// `key = value` lines, see docs/profile.md); the machine layer and the console
// answer their BIOS and DOS queries from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum video_adapter : uint8_t { VIDEO_MDA, VIDEO_CGA, VIDEO_EGA, VIDEO_VGA };

// Per-drive free-space override. With `raw` the four figures of DOS function
// 36h are given as they stand (even implausible ones); otherwise the figures
// are derived from the byte counts.
struct drive_space_override {
  bool set = false;
  bool raw = false;
  uint32_t total_bytes = 0;
  uint32_t free_bytes = 0;
  uint16_t sectors_per_cluster = 0;  // raw only
  uint16_t free_clusters = 0;        // raw only
  uint16_t bytes_per_sector = 0;     // raw only
  uint16_t total_clusters = 0;       // raw only
};

// A resident program in the memory chain: `text` lies at `offset` of its
// program segment (what a memory-signature probe looks for).
struct resident_program {
  uint16_t offset = 0;
  std::string text;
};

struct machine_profile {
  // DOS
  uint8_t dos_major = 6;
  uint8_t dos_minor = 22;
  uint8_t boot_drive = 3;      // 1 = A
  uint8_t lastdrive = 0;       // logical drives; 0 = max(5, highest mapped drive)
  uint16_t psp_segment = 0x0A00;
  uint16_t top_of_memory = 0xA000;  // PSP offset 2: first segment beyond the program
  uint16_t env_segment = 0x09E0;
  std::vector<resident_program> resident;  // loaded below the program, in order

  // memory
  uint16_t conventional_kb = 640;
  uint16_t extended_kb = 3072;      // INT 15h AH=88h
  uint32_t far_heap_limit = 0;      // bytes; 0 = only what the host can give
  bool ems_present = false;
  uint8_t ems_version = 0x40;       // BCD
  uint16_t ems_total_pages = 0;
  uint16_t ems_free_pages = 0;

  // video and keyboard (read by the console)
  video_adapter adapter = VIDEO_VGA;
  bool mono_monitor = false;
  uint8_t start_video_mode = 3;
  uint8_t ega_switches = 9;         // EGA switch setting (INT 10h AH=12h BL=10h: CL)
  uint16_t video_kb = 256;
  bool enhanced_keyboard = true;
  bool ansi_driver = false;         // an ANSI driver interprets escape sequences on stdout

  // BIOS and hardware
  uint16_t com_ports[4] = {0x3F8, 0, 0, 0};
  uint16_t lpt_ports[4] = {0x378, 0, 0, 0};
  bool coprocessor = false;
  uint16_t cpu = 486;               // 86, 286, 386 or 486
  uint8_t model_byte = 0xFC;        // AT class
  uint8_t cmos[128] = {};           // CMOS RAM; extended memory at 17h/18h and 30h/31h

  // drives
  drive_space_override space[26];   // 0 = A
  uint8_t stacker_version = 0;      // 0 = no Stacker driver resident
  uint32_t stacker_drives = 0;      // bit n: drive n (0 = A) is a Stacker drive
};

// The profile of the current run (the default profile until the host loads
// another one).
const machine_profile& machine();

// Fills *out with the default profile: a VGA colour PC with 640 KB under DOS
// 6.22, COM1 at 3F8h and LPT1 at 378h, booting from C:.
void profile_default(machine_profile* out);

// Parses profile text over *out (which should hold the defaults). On error
// returns false with a message naming the line ("line 3: unknown key ...").
bool profile_parse(const std::string& text, machine_profile* out, std::string* error);
// Reads and parses a profile file; the error names the file and the line.
bool profile_load(const std::string& path, machine_profile* out, std::string* error);

// Makes *p the current profile.
void profile_install(const machine_profile& p);
// Counts profile_install calls, so that state derived from the profile can
// tell when to rebuild itself.
unsigned profile_serial();

// The names of the profile keys, in the table the parser reads (the
// numbered families com1-4, lpt1-4, cmos_NN and drive_X_total, _free and
// _raw are not in it); null past the end.
size_t profile_key_count();
const char* profile_key_name(size_t index);
