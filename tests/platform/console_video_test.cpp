// Video memory, BIOS video services, the video ports and the BIOS data area.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/console.h"
#include "platform/profile.h"

namespace {

// Checks the emulated display: direct writes to video memory, the BIOS video calls, the adapter
// ports and the BIOS data area, which are different views of one screen state. Tests build a
// machine profile with profile_with() and pass it to start(), which installs it before resetting
// the console, so that the reset takes up the adapter and start mode. What a test writes through
// one view is then read back through another, often with console_cell(), which returns a cell as
// attribute and character in one word.
machine_profile profile_with(video_adapter adapter, bool mono, uint8_t mode, uint16_t kb = 256) {
  machine_profile p;
  profile_default(&p);
  p.adapter = adapter;
  p.mono_monitor = mono;
  p.start_video_mode = mode;
  p.video_kb = kb;
  return p;
}

// The profile must be in place before the reset, since the start mode is taken from it.
void start(const machine_profile& p) {
  profile_install(p);
  console_set_backend(nullptr);
  console_reset();
}

// A row is 80 cells of two bytes, hence 160, with the character before the attribute. Row 24,
// column 79 is offset 24 * 160 + 158 = 3998, the last cell of the page.
void put(uint16_t segment, int row, int col, uint8_t ch, uint8_t attr) {
  uint8_t cell[2] = {ch, attr};
  vmem_write(segment, static_cast<uint16_t>(row * 160 + col * 2), cell, 2);
}

// Fills every cell of the shown page with a character naming its row.
void fill_rows() {
  // Row 0 is filled with A, row 10 with K and row 24 with Y, so a character tells which row it
  // came from after a scroll.
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) put(console_visible_segment(), r, c, static_cast<uint8_t>('A' + r), 0x07);
}

class ConsoleVideo : public ::testing::Test {
 protected:
  void SetUp() override { start(profile_with(VIDEO_VGA, false, 3)); }
};

TEST_F(ConsoleVideo, CellWritesLandAtTheirRowAndColumnOnBothSegments) {
  // Covers the corners of the page, and both segments: mode 7 shows B000h, modes 2 and 3 show
  // B800h.
  struct tcase {
    uint8_t mode;
    uint16_t segment;
    int row, col;
  } cases[] = {
      {3, 0xB800, 0, 0}, {3, 0xB800, 12, 40}, {3, 0xB800, 24, 79}, {2, 0xB800, 1, 79},
      {7, 0xB000, 0, 0}, {7, 0xB000, 13, 7},  {7, 0xB000, 24, 79},
  };
  for (const tcase& t : cases) {
    // Setting the mode also clears the page, which the blank-neighbour checks below rely on, as
    // earlier cases have written cells.
    bios_set_mode(t.mode);
    ASSERT_EQ(console_visible_segment(), t.segment) << "mode " << int(t.mode);
    put(t.segment, t.row, t.col, 'Q', 0x4E);
    // 4Eh is the attribute and 51h is "Q".
    EXPECT_EQ(console_cell(t.row, t.col), 0x4E51) << t.row << "," << t.col;
    // Neighbours stay blank.
    if (t.col > 0) {
      EXPECT_EQ(console_cell(t.row, t.col - 1), 0x0720);
    }
    if (t.col < 79) {
      EXPECT_EQ(console_cell(t.row, t.col + 1), 0x0720);
    }
    uint8_t back[2] = {};
    vmem_read(t.segment, static_cast<uint16_t>(t.row * 160 + t.col * 2), back, 2);
    EXPECT_EQ(back[0], 'Q');
    EXPECT_EQ(back[1], 0x4E);
  }
}

TEST_F(ConsoleVideo, TheOtherSegmentIsNotShown) {
  put(0xB000, 0, 0, 'M', 0x07);  // mode 3 shows B800h
  EXPECT_EQ(console_cell(0, 0), 0x0720);
  put(0xB800, 0, 0, 'C', 0x07);
  EXPECT_EQ(console_cell(0, 0) & 0xFF, 'C');
}

TEST_F(ConsoleVideo, AccessesPastThePageAreClipped) {
  uint8_t row[6] = {'x', 1, 'y', 2, 'z', 3};
  // The page is 4000 bytes, so offset 3996 is row 24, column 78. Two cells fit, and the third, at
  // 4000, is dropped.
  vmem_write(0xB800, 3996, row, 6);  // the last two cells, then past the end
  EXPECT_EQ(console_cell(24, 78), 0x0178);
  EXPECT_EQ(console_cell(24, 79), 0x0279);
  uint8_t back[6];
  // A filler other than 0 shows that the read itself stores zeros past the end and does not leave
  // the buffer alone.
  std::memset(back, 0xEE, sizeof back);
  vmem_read(0xB800, 3998, back, 6);
  EXPECT_EQ(back[0], 'y');
  EXPECT_EQ(back[2], 0);
  EXPECT_EQ(back[5], 0);
  vmem_read(0xA000, 0, back, 2);  // not video memory
  EXPECT_EQ(back[0], 0);
}

TEST_F(ConsoleVideo, ScrollUpMovesTheWindowAndFillsWithTheAttribute) {
  fill_rows();
  // Scrolls rows 5 to 8, columns 10 to 20, up by one line. Row 5 receives row 6 (G), row 7
  // receives row 8 (I), and row 8 is filled with blanks in attribute 4Eh.
  bios_scroll_up(1, 0x4E, 5, 10, 8, 20);
  EXPECT_EQ(console_cell(5, 10), 0x0700 | 'G');  // row 6 moved up
  EXPECT_EQ(console_cell(7, 20), 0x0700 | 'I');
  EXPECT_EQ(console_cell(8, 10), 0x4E20);  // new bottom line
  EXPECT_EQ(console_cell(8, 20), 0x4E20);
  // Columns 9 and 21 lie just outside the window, so they keep the F of row 5.
  EXPECT_EQ(console_cell(5, 9), 0x0700 | 'F');  // outside the window
  EXPECT_EQ(console_cell(5, 21), 0x0700 | 'F');
  EXPECT_EQ(console_cell(9, 15), 0x0700 | 'J');

  bios_scroll_up(0, 0x1F, 0, 0, 2, 79);  // 0 lines blanks
  for (int r = 0; r <= 2; ++r) EXPECT_EQ(console_cell(r, 40), 0x1F20);
  EXPECT_EQ(console_cell(3, 40), 0x0700 | 'D');

  // The window has five rows, so a count of nine clears it completely.
  bios_scroll_up(9, 0x2F, 20, 0, 24, 79);  // more lines than the window holds
  EXPECT_EQ(console_cell(20, 0), 0x2F20);
  EXPECT_EQ(console_cell(24, 79), 0x2F20);
}

TEST_F(ConsoleVideo, CursorPositionAndShape) {
  bios_set_cursor(12, 34);
  uint8_t row = 0, col = 0;
  uint16_t shape = 0;
  bios_get_cursor(&row, &col, &shape);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(col, 34);
  EXPECT_EQ(shape, 0x0607);  // colour text default
  // The data area stores the column at 40:50h and the row after it, at 40:51h.
  EXPECT_EQ(bda_read8(0x50), 34);
  EXPECT_EQ(bda_read8(0x51), 12);

  // The high byte is the start line and the low byte the end line. A cursor is hidden when bit 5
  // of the start line is set, as in 2000h and AAAAh, or when the start lies below the end, as in
  // 0E0Ch (14 after 12).
  struct {
    uint16_t shape;
    bool hidden;
  } shapes[] = {{0xAAAA, true}, {0x2000, true}, {0x0E0C, true},
                {0x0607, false}, {0x000D, false}, {0x0C0D, false}};
  for (const auto& s : shapes) {
    bios_set_cursor_shape(s.shape);
    // Null may be passed for results that are not wanted.
    bios_get_cursor(nullptr, nullptr, &shape);
    EXPECT_EQ(shape, s.shape);
    EXPECT_EQ(console_cursor_hidden(shape), s.hidden) << std::hex << s.shape;
  }
}

TEST_F(ConsoleVideo, SetModeClearsThePageAndReportsItself) {
  fill_rows();
  bios_set_cursor(5, 5);
  bios_set_mode(2);
  // page starts at 9, so the 0 checked below must have been written by the call.
  uint8_t columns = 0, page = 9;
  EXPECT_EQ(bios_get_mode(&columns, &page), 2);
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(bda_read8(0x49), 2);
  EXPECT_EQ(console_cell(10, 10), 0x0720);
  int row = 9, col = 9;
  console_cursor(&row, &col, nullptr);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);

  fill_rows();
  bios_set_mode(0x83);  // bit 7: an EGA or VGA keeps video memory
  // The mode is reported without bit 7, so 83h reads back as 3.
  EXPECT_EQ(bios_get_mode(nullptr, nullptr), 3);
  EXPECT_EQ(console_cell(10, 10) & 0xFF, 'K');

  bios_set_mode(7);
  uint16_t shape = 0;
  bios_get_cursor(nullptr, nullptr, &shape);
  // Monochrome text has its own default cursor, and its CRT controller port is 3B4h.
  EXPECT_EQ(shape, 0x0B0C);
  EXPECT_EQ(bda_read16(0x63), 0x3B4);
}

TEST_F(ConsoleVideo, WriteWithCountRunsOnAndLeavesTheCursor) {
  bios_set_cursor(3, 78);
  // Four characters from column 78 cover 78 and 79 of row 3, then 0 and 1 of row 4.
  bios_write_char_attr('*', 0x70, 4);
  EXPECT_EQ(console_cell(3, 78), 0x702A);
  EXPECT_EQ(console_cell(3, 79), 0x702A);
  EXPECT_EQ(console_cell(4, 0), 0x702A);
  EXPECT_EQ(console_cell(4, 1), 0x702A);
  EXPECT_EQ(console_cell(4, 2), 0x0720);
  // Reads at the cursor, which still stands on the first of the four cells.
  EXPECT_EQ(bios_read_char_attr(), 0x702A);
  uint8_t row = 0, col = 0;
  bios_get_cursor(&row, &col, nullptr);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 78);

  bios_set_cursor(24, 79);
  bios_write_char_attr('z', 0x07, 500);  // stops at the end of the page
  EXPECT_EQ(console_cell(24, 79) & 0xFF, 'z');
}

TEST_F(ConsoleVideo, TeletypeWrapsAndScrollsTheScreen) {
  fill_rows();
  bios_set_cursor(24, 78);
  bios_teletype('1');
  // Writing at row 24, column 79 moves the cursor off the page, so everything moves up one row.
  // The digits end on row 23, the B of row 1 reaches the top, and row 24 is blank.
  bios_teletype('2');  // last column: the screen scrolls
  EXPECT_EQ(console_cell(23, 78) & 0xFF, '1');
  EXPECT_EQ(console_cell(23, 79) & 0xFF, '2');
  EXPECT_EQ(console_cell(0, 0) & 0xFF, 'B');
  EXPECT_EQ(console_cell(24, 0), 0x0720);
  bios_teletype('x');
  // Backspace only moves the cursor. y then replaces x, the carriage return goes back to column 0,
  // and z replaces y, so a single cell of the row is used.
  bios_teletype('\b');
  bios_teletype('y');
  bios_teletype('\r');
  bios_teletype('z');
  EXPECT_EQ(console_cell(24, 0) & 0xFF, 'z');
  EXPECT_EQ(console_cell(24, 1), 0x0720);
  unsigned bells = console_bell_count();
  // Character 7 rings the bell without drawing anything or filling a cell.
  bios_teletype(7);
  EXPECT_EQ(console_bell_count(), bells + 1);
  EXPECT_EQ(console_cell(24, 1), 0x0720);
}

TEST_F(ConsoleVideo, RetraceBitTogglesSoABoundedPollEnds) {
  // Bit 3 of port 3DAh reports vertical retrace. The limit of 10 keeps a stuck bit from hanging
  // the test, and fewer than 2 extra reads may be needed to see each state.
  int reads_until_set = 0, reads_until_clear = 0;
  while (!(port_in(0x3DA) & 0x08) && reads_until_set < 10) ++reads_until_set;
  while ((port_in(0x3DA) & 0x08) && reads_until_clear < 10) ++reads_until_clear;
  EXPECT_LT(reads_until_set, 2);
  EXPECT_LT(reads_until_clear, 2);
}

TEST(ConsoleAdapters, GraphicsControllerRegister8TellsAVgaFromAnEga) {
  // Port 3CEh selects a graphics controller register and 3CFh carries its data. A VGA lets
  // register 8 be read back, so the 1 written returns; the other adapters give FFh.
  struct {
    video_adapter adapter;
    uint8_t read_back;
  } cases[] = {{VIDEO_VGA, 1}, {VIDEO_EGA, 0xFF}, {VIDEO_CGA, 0xFF}, {VIDEO_MDA, 0xFF}};
  for (const auto& t : cases) {
    // The MDA row needs a monochrome monitor and mode 7, while the others start in colour mode 3.
    start(profile_with(t.adapter, t.adapter == VIDEO_MDA, t.adapter == VIDEO_MDA ? 7 : 3));
    port_out(0x3CE, 8);
    port_out(0x3CF, 1);
    port_out(0x3CE, 8);
    EXPECT_EQ(port_in(0x3CF), t.read_back) << "adapter " << int(t.adapter);
    // Writes FFh back so that the test value 1 is not left in the register.
    port_out(0x3CE, 8);
    port_out(0x3CF, 0xFF);
  }
}

TEST(ConsoleAdapters, EgaInformationFollowsTheProfile) {
  // BL codes the memory size: 64 KB is 0, 128 KB is 1 and 256 KB is 3. The byte at 40:87h holds
  // that code in bits 5 and 6 and the monochrome flag in bit 1, so 256 KB gives 60h in colour and
  // 62h in monochrome.
  struct {
    video_adapter adapter;
    bool mono;
    uint16_t kb;
    uint8_t switches;
    uint8_t info_byte, bh, bl, cl;
  } cases[] = {
      {VIDEO_VGA, false, 256, 9, 0x60, 0, 3, 9},
      {VIDEO_VGA, true, 256, 11, 0x62, 1, 3, 11},
      {VIDEO_EGA, false, 128, 8, 0x20, 0, 1, 8},
      {VIDEO_EGA, true, 64, 5, 0x02, 1, 0, 5},
      {VIDEO_CGA, false, 16, 9, 0x00, 0xFF, 0x10, 0x77},  // no EGA BIOS: CL untouched
      {VIDEO_MDA, true, 4, 9, 0x00, 0xFF, 0x10, 0x77},
  };
  for (const auto& t : cases) {
    machine_profile p = profile_with(t.adapter, t.mono, t.mono ? 7 : 3, t.kb);
    p.ega_switches = t.switches;
    start(p);
    // These starting values are what the CGA and MDA rows expect back, since without an EGA BIOS
    // the call changes nothing.
    uint8_t bh = 0xFF, bl = 0x10, ch = 0x77, cl = 0x77;
    bios_ega_info(&bh, &bl, &ch, &cl);
    SCOPED_TRACE(testing::Message() << "adapter " << int(t.adapter) << " mono " << t.mono);
    EXPECT_EQ(bda_read8(0x87), t.info_byte);
    EXPECT_EQ(bh, t.bh);
    EXPECT_EQ(bl, t.bl);
    EXPECT_EQ(cl, t.cl);
  }
}

TEST(ConsoleAdapters, StartModeComesFromTheProfile) {
  start(profile_with(VIDEO_VGA, true, 7));
  EXPECT_EQ(bios_get_mode(nullptr, nullptr), 7);
  EXPECT_EQ(console_visible_segment(), 0xB000);
  // After a reset the page is blank in attribute 07h, in monochrome too.
  EXPECT_EQ(bios_read_char_attr(), 0x0720);
}

TEST(ConsoleDataArea, PortTablesWarmBootFlagAndMemory) {
  machine_profile p = profile_with(VIDEO_VGA, false, 3);
  // Port tables are arrays of words: index 1 is the second serial port, at 40:02h, and the
  // parallel ports begin at 40:08h. Ports that are not fitted read as 0.
  p.com_ports[1] = 0x2F8;
  p.lpt_ports[0] = 0x3BC;
  p.conventional_kb = 512;
  start(p);
  EXPECT_EQ(bda_read16(0x00), 0x3F8);
  EXPECT_EQ(bda_read16(0x02), 0x2F8);
  EXPECT_EQ(bda_read16(0x04), 0);
  EXPECT_EQ(bda_read16(0x08), 0x3BC);
  EXPECT_EQ(bda_read16(0x0A), 0);
  EXPECT_EQ(bda_read16(0x13), 512);
  EXPECT_EQ(bda_read16(0x72), 0);
  bda_write16(0x72, 0x1234);
  EXPECT_EQ(bda_read16(0x72), 0x1234);
  // Words are stored low byte first, so the byte at 72h is 34h.
  EXPECT_EQ(bda_read8(0x72), 0x34);
  EXPECT_EQ(bda_read8(0x300), 0);  // outside the area
  bda_write8(0x51, 7);  // the cursor lives in the data area
  int row = 0;
  console_cursor(&row, nullptr, nullptr);
  EXPECT_EQ(row, 7);
}

TEST(ConsoleSnapshot, RowsAreDecodedFromCodePage437WithTrailingBlanksRemoved) {
  start(profile_with(VIDEO_VGA, false, 3));
  // The first three bytes are box-drawing characters and 82h is an accented e. The blank before
  // "a" must survive, while the two at the end are removed.
  const uint8_t frame[] = {0xC9, 0xCD, 0xBB, ' ', 'a', 0x82, ' ', ' '};
  for (size_t i = 0; i < sizeof frame; ++i) put(0xB800, 2, static_cast<int>(i), frame[i], 0x1F);
  put(0xB800, 3, 0, 0x00, 0x07);  // a zero cell shows as a blank
  // Something visible after the zero cell keeps that cell from being trimmed as a trailing blank.
  put(0xB800, 3, 1, 0x01, 0x07);
  std::string text = console_snapshot_text();
  std::string expected = "\n\n\u2554\u2550\u2557 a\u00e9\n \u263a\n";
  // Blank rows still give a line each: 4 lines so far plus 21 here make the 25 rows of the screen.
  for (int r = 4; r < 25; ++r) expected += "\n";
  EXPECT_EQ(text, expected);
}

}  // namespace
