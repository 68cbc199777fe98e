// BIOS and hardware facts of the emulated PC, the DOS memory and program
// facts, interrupt vectors, absolute disk reads and the warm reboot; all
// answers come from the machine profile and the drive set-up.
#include "platform/machine.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace {

uint32_t vectors[256];

// The first memory control block: the resident programs of the profile
// follow it, then a free block up to the program, then the program's own
// block, the last in the chain.
constexpr uint16_t FIRST_MCB = 0x0700;

struct memory_image {
  bool built = false;
  unsigned profile = 0;        // profile_serial() it was built for
  std::vector<uint8_t> bytes;  // conventional memory, 640 KB
};
memory_image image;

void put_mcb(uint16_t segment, char type, uint16_t owner, uint16_t paragraphs, const char* name) {
  size_t at = static_cast<size_t>(segment) * 16;
  if (at + 16 > image.bytes.size()) return;
  image.bytes[at] = static_cast<uint8_t>(type);
  image.bytes[at + 1] = static_cast<uint8_t>(owner);
  image.bytes[at + 2] = static_cast<uint8_t>(owner >> 8);
  image.bytes[at + 3] = static_cast<uint8_t>(paragraphs);
  image.bytes[at + 4] = static_cast<uint8_t>(paragraphs >> 8);
  for (int i = 0; i < 8 && name && name[i]; ++i) image.bytes[at + 8 + i] = static_cast<uint8_t>(name[i]);
}

// Builds the memory chain from the profile's resident programs.
void build_image() {
  const machine_profile& p = machine();
  image.bytes.assign(640 * 1024, 0);
  uint16_t seg = FIRST_MCB;
  for (const resident_program& r : p.resident) {
    uint32_t image_bytes = 0x100 + r.offset + static_cast<uint32_t>(r.text.size());
    uint16_t paragraphs = static_cast<uint16_t>((image_bytes + 15) / 16);
    uint16_t psp = static_cast<uint16_t>(seg + 1);
    put_mcb(seg, 'M', psp, paragraphs, nullptr);
    size_t text_at = static_cast<size_t>(psp + 16) * 16 + r.offset;
    if (text_at + r.text.size() <= image.bytes.size())
      std::memcpy(&image.bytes[text_at], r.text.data(), r.text.size());
    seg = static_cast<uint16_t>(seg + paragraphs + 1);
  }
  uint16_t program_mcb = static_cast<uint16_t>(p.psp_segment - 1);
  if (seg < program_mcb) {
    put_mcb(seg, 'M', 0, static_cast<uint16_t>(program_mcb - seg - 1), nullptr);
  } else {
    program_mcb = seg;  // the residents reach past the profile's PSP
  }
  uint16_t top = p.top_of_memory > program_mcb ? p.top_of_memory : static_cast<uint16_t>(program_mcb + 1);
  put_mcb(program_mcb, 'Z', static_cast<uint16_t>(program_mcb + 1),
          static_cast<uint16_t>(top - program_mcb - 1), "SETLOAD");
  image.built = true;
  image.profile = profile_serial();
}

}  // namespace

// ---- BIOS --------------------------------------------------------------------------

uint16_t bios_equipment() {
  const machine_profile& p = machine();
  uint16_t w = 0;
  int floppies = (drive_get_kind(0) == DRIVE_FLOPPY) + (drive_get_kind(1) == DRIVE_FLOPPY);
  if (floppies) w |= 0x0001 | static_cast<uint16_t>((floppies - 1) << 6);
  if (p.coprocessor) w |= 0x0002;
  // initial video mode: 00 EGA/VGA colour, 10 CGA 80x25, 11 monochrome
  if (p.adapter == VIDEO_MDA || (p.mono_monitor && p.adapter != VIDEO_CGA))
    w |= 0x0030;
  else if (p.adapter == VIDEO_CGA)
    w |= 0x0020;
  int com = 0, lpt = 0;
  for (int i = 0; i < 4; ++i) {
    com += p.com_ports[i] != 0;
    lpt += p.lpt_ports[i] != 0;
  }
  w |= static_cast<uint16_t>(com << 9);
  w |= static_cast<uint16_t>(lpt << 14);
  return w;
}

uint16_t bios_memory_kb() { return machine().conventional_kb; }
uint16_t bios_extended_kb() { return machine().extended_kb; }
uint8_t bios_model_byte() { return machine().model_byte; }
uint8_t cmos_read(uint8_t index) { return machine().cmos[index & 0x7F]; }
uint16_t machine_cpu_type() { return machine().cpu; }

bool ems_present() { return machine().ems_present; }
uint16_t ems_version() { return ems_present() ? machine().ems_version : 0; }
uint16_t ems_free_pages() { return ems_present() ? machine().ems_free_pages : 0; }
uint16_t ems_total_pages() { return ems_present() ? machine().ems_total_pages : 0; }

uint8_t stacker_version() { return machine().stacker_version; }
bool stacker_drive(uint8_t drive) {
  return stacker_version() != 0 && drive >= 1 && drive <= 26 && (machine().stacker_drives >> (drive - 1) & 1);
}

void mem_read(uint16_t segment, uint16_t offset, void* dst, uint16_t bytes) {
  auto* out = static_cast<uint8_t*>(dst);
  if (!image.built || image.profile != profile_serial()) build_image();
  for (uint32_t i = 0; i < bytes; ++i) {
    uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset + i;
    if (linear >= 0x400 && linear < 0x500)
      out[i] = bda_read8(static_cast<uint16_t>(linear - 0x400));
    else if (linear == 0xFFFFE)
      out[i] = machine().model_byte;
    else
      out[i] = linear < image.bytes.size() ? image.bytes[linear] : 0;
  }
}

// Reads sector `sector` of a drive. There is no disk image behind a mapped
// directory, so sector 0 is a boot sector made up from the drive's figures;
// what matters to callers is whether a disk can be read at all.
uint16_t dos_abs_read(uint8_t drive, uint32_t sector, void* buf512) {
  rt_check_break();
  if (drive >= 26 || drive_get_kind(drive) == DRIVE_ABSENT) return DOS_E_INVALID_DRIVE;
  if (drive_get_kind(drive) == DRIVE_FLOPPY && drive_inserted_medium(drive) == 0) return DOS_E_NOT_READY;
  if (drive_get_kind(drive) == DRIVE_REMOTE) return DOS_E_INVALID_DRIVE;
  auto* b = static_cast<uint8_t*>(buf512);
  std::memset(b, 0, 512);
  if (sector == 0) {
    static const uint8_t head[11] = {0xEB, 0x3C, 0x90, 'S', 'E', 'T', 'L', 'O', 'A', 'D', ' '};
    std::memcpy(b, head, sizeof head);
    b[11] = 0x00;  // 512 bytes per sector
    b[12] = 0x02;
    b[510] = 0x55;
    b[511] = 0xAA;
  }
  return DOS_OK;
}

void bios_reboot() {
  console_host_message("the program asked for a warm reboot; the run ends here");
  rt_exit(0);
}

// ---- DOS memory and program facts ---------------------------------------------------

void dos_get_list_of_lists(dos_list_of_lists* out) {
  rt_check_break();
  uint8_t type = 0;
  mem_read(FIRST_MCB, 0, &type, 1);
  out->first_mcb_segment = FIRST_MCB;
  out->mcb_signature = type;
  out->lastdrive = dos_set_drive(dos_get_drive());
}

void dos_get_psp(dos_psp_facts* out) {
  rt_check_break();
  const machine_profile& p = machine();
  out->psp_segment = p.psp_segment;
  out->top_of_memory = p.top_of_memory;
  out->env_segment = p.env_segment;
}

uint16_t dos_largest_free_paragraphs() {
  rt_check_break();
  uint32_t paragraphs = rt_farcoreleft() / 16;
  return paragraphs > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(paragraphs);
}

uint32_t dos_get_vector(uint8_t number) {
  rt_check_break();
  return vectors[number];
}

void dos_set_vector(uint8_t number, uint32_t vector) {
  rt_check_break();
  vectors[number] = vector;
}
