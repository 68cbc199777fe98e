// Run time: exit list, environment, far heap, program execution; profile.
#include <vector>

#include "platform/machine.h"
#include "platform_fixture.h"

namespace {

// Inherits a reset run time for each test, so exit routines, environment and profile do not carry
// over.
class runtime : public machine_test {};

// Exit routines take no arguments, so they report through this list. It outlives a test and has to
// be cleared before use.
std::vector<int> exit_order;
void exit_1() { exit_order.push_back(1); }
void exit_2() { exit_order.push_back(2); }
void exit_3() { exit_order.push_back(3); }
void exit_again() {
  exit_order.push_back(9);
  // Leaves by an exception, so the 9 has to be recorded first.
  rt_exit(7);  // an exit routine that exits again must not start the list over
}

TEST_F(runtime, exit_list_runs_in_reverse_and_unwinds_with_the_status) {
  exit_order.clear();
  rt_atexit(exit_1);
  rt_atexit(exit_2);
  rt_atexit(exit_3);
  // rt_exit does not end the process: it runs the routines and then throws a request carrying the
  // status, which unwinds the stack up to this catch.
  try {
    rt_exit(42);
    FAIL() << "rt_exit returned";
  } catch (const rt_exit_request& r) {
    EXPECT_EQ(r.status, 42);
  }
  EXPECT_EQ(exit_order, (std::vector<int>{3, 2, 1}));
  exit_order.clear();
  try {
    // The routines were taken off the list as they ran, so a second exit finds none.
    rt_exit(0);
  } catch (const rt_exit_request&) {
  }
  EXPECT_TRUE(exit_order.empty());  // the list ran once

  rt_atexit(exit_1);
  rt_atexit(exit_again);
  rt_atexit(exit_3);
  try {
    rt_exit(5);
  } catch (const rt_exit_request& r) {
    // The status of the later call, 7, takes the place of 5.
    EXPECT_EQ(r.status, 7);
  }
  // The exit made inside a routine goes on with what is left: 3 had run, 9 was running, and 1
  // still follows once.
  EXPECT_EQ(exit_order, (std::vector<int>{3, 9, 1}));
}

TEST_F(runtime, environment_defaults_and_changes) {
  std::string error;
  // COMSPEC is not passed in and gets its default, while PATH and TEMP keep the values given.
  ASSERT_TRUE(rt_env_init({"TEMP=C:\\TEMP", "PATH=C:\\BIN"}, &error)) << error;
  EXPECT_STREQ(rt_getenv("COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_STREQ(rt_getenv("PATH"), "C:\\BIN");
  EXPECT_STREQ(rt_getenv("TEMP"), "C:\\TEMP");
  EXPECT_EQ(rt_getenv("temp"), nullptr);  // names are case-sensitive
  // A name must match whole; TEM is only the start of TEMP.
  EXPECT_EQ(rt_getenv("TEM"), nullptr);
  EXPECT_EQ(rt_putenv("APP", "1"), 0);
  EXPECT_STREQ(rt_getenv("APP"), "1");
  // An empty value removes the variable, so the lookup gives null and not an empty string.
  EXPECT_EQ(rt_putenv("APP", ""), 0);
  EXPECT_EQ(rt_getenv("APP"), nullptr);
  // An equals sign would make it unclear where the name ends, so such a name is refused.
  EXPECT_EQ(rt_putenv("A=B", "1"), -1);
  EXPECT_EQ(rt_putenv("BIG", std::string(40000, 'x').c_str()), -1);  // beyond a DOS block
  EXPECT_FALSE(rt_env_init({"NOEQUALS"}, &error));
  EXPECT_NE(error.find("NOEQUALS"), std::string::npos);
}

// The heap counts the bytes asked for and nothing on top: of 1000, 600 leave exactly 400, so 401
// fails and 400 fits. Freeing both blocks brings back all 1000, and freeing null changes nothing.
TEST_F(runtime, far_heap_honours_the_profile_limit) {
  machine_profile p;
  profile_default(&p);
  p.far_heap_limit = 1000;
  profile_install(p);
  EXPECT_EQ(rt_farcoreleft(), 1000u);
  auto* a = static_cast<unsigned char*>(rt_farcalloc(60, 10));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(a[i], 0);
  EXPECT_EQ(rt_farcoreleft(), 400u);
  EXPECT_EQ(rt_farcalloc(1, 401), nullptr);
  void* b = rt_farcalloc(1, 400);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(rt_farcoreleft(), 0u);
  rt_farfree(a);
  rt_farfree(b);
  rt_farfree(nullptr);
  EXPECT_EQ(rt_farcoreleft(), 1000u);
  // The product is 2^32, which is 0 in 32 bits; unchecked, it would pass the limit and return a
  // block far too small.
  EXPECT_EQ(rt_farcalloc(0x10000, 0x10000), nullptr);  // the size overflows 32 bits
}

TEST_F(runtime, programs_do_not_run_unless_allowed) {
  fs::path root = dir("c");
  // Writes the number of its arguments and the first three to OUT.TXT in its current directory,
  // which must be that of C:, and ends with 3 so that the exit code can be told from a plain
  // success.
  write_file(root / "TOOL.SH", "#!/bin/sh\necho \"$#:$1:$2:$3\" > OUT.TXT\nexit 3\n");
  fs::permissions(root / "TOOL.SH", fs::perms::owner_all);
  map('C', root);
  drive_set_current(2);
  uint16_t code = 0;
  // While programs are not allowed, one that exists gets the same error as one that does not.
  EXPECT_EQ(dos_exec("C:\\TOOL.SH", "A B", &code), DOS_E_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(root / "OUT.TXT"));

  rt_set_exec_allowed(true);
  EXPECT_EQ(dos_exec("C:\\NONE.EXE", "", &code), DOS_E_FILE_NOT_FOUND);
  // the tail is split into arguments; nothing in it reaches a shell
  ASSERT_EQ(dos_exec("c:\\tool.sh", " ;touch PWNED  $(id)\r", &code), DOS_OK);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(read_host(root / "OUT.TXT"), "3:;touch:PWNED:$(id)\n");
  EXPECT_FALSE(fs::exists(root / "PWNED"));
}

// Parsing changes only the keys it finds, so the profile is filled with defaults first: COM1 is
// not in the text and keeps 0x3F8. The dos_, bios_ and ems_ calls answer from the installed
// profile, hence the profile_install between parsing and checking.
TEST_F(runtime, profile_parser) {
  machine_profile p;
  profile_default(&p);
  std::string error;
  ASSERT_TRUE(profile_parse("# a 286 with a mono card\n"
                            "\n"
                            "dos_version = 3.30\n"
                            "video_adapter = MDA   # trailing comment\n"
                            "COM2 = 0x2F8\n"
                            "lpt1 = 0\n"
                            "extended_kb = 1024\n"
                            "ems = yes\nems_version = 3.2\nems_total_pages = 64\nems_free_pages = 10\n"
                            "far_heap_limit = 64K\n"
                            "psp_segment = 1234h\n"
                            "boot_drive = A:\n"
                            "stacker = 2\nstacker_drives = D\n"
                            "resident = 0x10:NETDRIVER\n",
                            &p, &error))
      << error;
  profile_install(p);
  // The major version is in the low byte and the minor in the high one: 3.30 gives 3 and 30, which
  // is 0x1E.
  EXPECT_EQ(dos_version(), 0x1E03);
  EXPECT_EQ(p.adapter, VIDEO_MDA);
  EXPECT_EQ(p.com_ports[0], 0x3F8);
  EXPECT_EQ(p.com_ports[1], 0x2F8);
  EXPECT_EQ(p.lpt_ports[0], 0);
  EXPECT_EQ(bios_extended_kb(), 1024);
  EXPECT_EQ(cmos_read(0x17) | cmos_read(0x18) << 8, 1024);  // CMOS follows
  EXPECT_TRUE(ems_present());
  // One hex digit for each part, so 3.2 is 0x32.
  EXPECT_EQ(ems_version(), 0x32);
  EXPECT_EQ(ems_total_pages(), 64);
  EXPECT_EQ(p.far_heap_limit, 65536u);
  EXPECT_EQ(p.psp_segment, 0x1234);
  // Counted from 1, unlike the current drive: A: is 1. The stacker calls below count the same way,
  // with D: as 4.
  EXPECT_EQ(dos_boot_drive(), 1);
  EXPECT_EQ(bios_equipment() & 0x0030, 0x0030);  // monochrome
  EXPECT_EQ((bios_equipment() >> 9) & 7, 2);      // two serial ports
  EXPECT_EQ(bios_equipment() >> 14, 0);           // no printer
  EXPECT_EQ(stacker_version(), 2);
  EXPECT_TRUE(stacker_drive(4));
  EXPECT_FALSE(stacker_drive(3));

  // the resident program's text lies where a memory-signature walk finds it
  dos_list_of_lists lol;
  dos_get_list_of_lists(&lol);
  EXPECT_EQ(lol.mcb_signature, 'M');
  uint8_t mcb[16];
  // A memory control block is 16 bytes, with the owner's segment in bytes 1 and 2. The program
  // starts 16 paragraphs, or 256 bytes, after that segment, and the text lies at the offset 0x10
  // given in the profile.
  mem_read(lol.first_mcb_segment, 0, mcb, 16);
  uint16_t owner = static_cast<uint16_t>(mcb[1] | mcb[2] << 8);
  char text[10] = {};
  mem_read(static_cast<uint16_t>(owner + 16), 0x10, text, 9);
  EXPECT_STREQ(text, "NETDRIVER");
  // a new profile brings its own memory
  machine_profile plain;
  profile_default(&plain);
  profile_install(plain);
  dos_get_list_of_lists(&lol);
  EXPECT_EQ(lol.mcb_signature, 'M');  // the free block below the program
  // The same address as before: the text must be gone, or one profile would leak into the next.
  mem_read(static_cast<uint16_t>(owner + 16), 0x10, text, 9);
  EXPECT_STRNE(text, "NETDRIVER");

  struct row {
    const char* text;
    const char* error_part;
  } rows[] = {
      {"bogus = 1\n", "line 1: unknown key bogus"},
      {"# ok\n\ndos_version = six\n", "line 3: bad value \"six\" for dos_version"},
      {"video_adapter = hercules\n", "line 1: bad value"},
      {"com5 = 0x3F8\n", "line 1: unknown key com5"},
      {"conventional_kb = 1024\n", "line 1: bad value"},
      {"cpu = 586\n", "line 1: bad value"},
      {"just words\n", "line 1: expected key = value"},
      {" = 3\n", "line 1: missing key"},
      {"drive_c_raw = 1,2,3\n", "line 1: bad value"},
      {"drive_c_size = 1\n", "line 1: unknown key drive_c_size"},
      {"ems = maybe\n", "line 1: bad value"},
  };
  for (const auto& r : rows) {
    // A fresh profile for each row, so that one failed parse cannot affect the next.
    machine_profile q;
    profile_default(&q);
    std::string e;
    EXPECT_FALSE(profile_parse(r.text, &q, &e)) << r.text;
    EXPECT_NE(e.find(r.error_part), std::string::npos) << r.text << " gave: " << e;
  }
  std::string e;
  EXPECT_FALSE(profile_load((tmp / "missing.prof").string(), &p, &e));
  EXPECT_NE(e.find("missing.prof"), std::string::npos);
}

TEST_F(runtime, default_profile_is_a_vga_colour_640k_dos_622_pc) {
  const machine_profile& p = machine();
  // Version 6.22 with the minor part in the high byte.
  EXPECT_EQ(dos_version(), 22 << 8 | 6);
  EXPECT_EQ(bios_memory_kb(), 640);
  EXPECT_EQ(p.adapter, VIDEO_VGA);
  EXPECT_FALSE(p.mono_monitor);
  EXPECT_EQ(p.com_ports[0], 0x3F8);
  EXPECT_EQ(p.lpt_ports[0], 0x378);
  EXPECT_EQ(dos_boot_drive(), 3);
  EXPECT_FALSE(ems_present());
  // The CMOS keeps the size of extended memory as a low and a high byte, which must agree with
  // what the BIOS reports.
  EXPECT_EQ(cmos_read(0x17) | cmos_read(0x18) << 8, bios_extended_kb());
}

}  // namespace
