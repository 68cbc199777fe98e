// BIOS and hardware facts of the emulated PC that are not video or keyboard:
// equipment word, memory sizes, model byte, CMOS, coprocessor, expanded
// memory, disk compression driver, absolute disk reads. All answers come
// from the machine profile (profile.h).
#pragma once

#include <cstdint>

uint16_t bios_equipment();        // INT 11h
uint16_t bios_memory_kb();        // INT 12h: conventional memory in KB
uint16_t bios_extended_kb();      // INT 15h AH=88h: extended memory in KB
uint8_t bios_model_byte();        // F000:FFFE
uint8_t cmos_read(uint8_t index); // ports 70h/71h

// Expanded memory manager (INT 67h). Returns false when no EMM is present.
bool ems_present();
uint16_t ems_version();              // BCD, for example 0x40
uint16_t ems_free_pages();           // 16 KB pages
uint16_t ems_total_pages();

// Processor type as the flags-register probe finds it: 86, 286, 386 or 486.
uint16_t machine_cpu_type();

// Conventional memory as the real-mode program sees it (MCB chain, PSPs and
// the resident programs of the profile). Reads outside it give zero.
void mem_read(uint16_t segment, uint16_t offset, void* dst, uint16_t bytes);

// Resident Stacker driver: its version byte, 0 when none is resident.
uint8_t stacker_version();
// True when drive (1 = A) is a Stacker drive (false without the driver).
bool stacker_drive(uint8_t drive);

// Absolute disk read (INT 25h) of one sector; returns 0 or a DOS error code.
uint16_t dos_abs_read(uint8_t drive /*0 = A*/, uint32_t sector, void* buf512);

// Warm reboot through FFFF:0000. On this machine it ends the run with a
// clear message (the host says what happened) and never returns.
[[noreturn]] void bios_reboot();

// Puts medium `index` (1-based, in the order given to the host; 0 = none)
// into the floppy drive `letter`. Returns false for a drive that is not a
// floppy or an index without a medium.
bool machine_insert_medium(char letter, int index);
