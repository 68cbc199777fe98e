// The script reader: comments, line ends, Ctrl-Z, buffer refills, look-ahead,
// push-back limits, positions and the swallowed-script report.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "script/reader.h"
#include "script_child.h"
#include "support/errors.h"

namespace {

// Every character readch delivers, as text; EOF ends it. Then the line.
void dump_stream(run_state*, int handle) {
  std::string seen;
  for (int16_t c; (c = readch(handle, 1)) != READ_EOF;) seen += static_cast<char>(c);
  for (char c : seen) {
    if (c == '\n') emit("\\n");
    else if (c == '\r') emit("\\r");
    else if (c == 26) emit("^Z");
    else emit("%c", c);
  }
  emit("|%lu", static_cast<unsigned long>(reader_line()));
}

TEST(Reader, CharacterStream) {
  struct {
    std::string file;
    std::string want;  // delivered characters | line number at the end
  } cases[] = {
      {"a/b", "a/b|1"},
      {"a/**/b", "a b|1"},
      {"a/* x */b", "a b|1"},
      {"a/*1\n2\n*/b", "a b|3"},
      {"x // comment", "x |1"},  // a line comment that the file ends
      {"x // comment\ny", "x \\n\\ry|2"},
      {"a\r\nb", "a\\r\\n\\rb|2"},  // a carriage return follows every line feed
      {"a\nb\n", "a\\n\\rb\\n\\r|3"},
      {"ab\x1a", "ab|1"},        // Ctrl-Z as the last byte ends the file
      {"a\x1a" "b", "a^Zb|1"},   // elsewhere it is a character
      {"a/\nb", "a/\\n\\rb|2"},  // a slash before a line end is no comment
      {"\"//x\"", "\"|1"},       // comment removal is on: the rest is a comment
  };
  for (const auto& c : cases) {
    script_result r = run_script(c.file, dump_stream);
    EXPECT_EQ(r.out, c.want + "<end>") << "file: " << c.file;
  }
}

TEST(Reader, CommentSwitchOffKeepsSlashes) {
  script_result r = run_script("a//b/*c*/", [](run_state*, int h) {
    for (int16_t c; (c = readch(h, 0)) != READ_EOF;) emit("%c", c);
  });
  EXPECT_EQ(r.out, "a//b/*c*/<end>");
}

TEST(Reader, BufferBoundaries) {
  struct {
    std::string file;
    size_t want_chars;
  } cases[] = {
      {std::string(1024, 'x'), 1024},                    // second refill gets 0 bytes
      {std::string(1025, 'x'), 1025},
      {std::string(2048, 'x'), 2048},
      {std::string(1023, 'x') + "\x1a", 1023},           // Ctrl-Z last in the file
      {std::string(1023, 'x') + "\x1a" + "yy", 1023},    // ... and last in the buffer
      {std::string(1000, 'x') + "\x1a" + "yy", 1003},    // Ctrl-Z inside the buffer
  };
  for (const auto& c : cases) {
    script_result r = run_script(c.file, [](run_state*, int h) {
      size_t n = 0;
      while (readch(h, 1) != READ_EOF) ++n;
      emit("%zu", n);
    });
    EXPECT_EQ(r.out, std::to_string(c.want_chars) + "<end>") << "size " << c.file.size();
  }
}

TEST(Reader, BudgetLimitsTheFile) {
  script_result r = run_script("abcdef", [](run_state*, int h) {
    set_reader_budget(3);
    for (int16_t c; (c = readch(h, 1)) != READ_EOF;) emit("%c", c);
  });
  EXPECT_EQ(r.out, "abc<end>");
}

TEST(Reader, PeekNextAcrossLineEndsCountsLinesOnce) {
  script_result r = run_script("\n\nX", [](run_state*, int h) {
    emit("%c %lu;", peek_next(h), static_cast<unsigned long>(reader_line()));
    emit("%c %lu;", peek_next(h), static_cast<unsigned long>(reader_line()));
    int16_t c;
    do c = readch(h, 1);
    while (is_blank_char(c));
    emit("%c %lu", c, static_cast<unsigned long>(reader_line()));
  });
  EXPECT_EQ(r.out, "X 1;X 1;X 3<end>");
}

TEST(Reader, PeekAndSkipBlanks) {
  script_result r = run_script("  \t = 5", [](run_state*, int h) {
    emit("%c", peekch(h));
    emit("%c", skip_blanks(h));
    emit("%c", readch(h, 1));
    emit("%c", peek_next(h));
    emit("[%d]", peek_next(h) == skip_blanks(h));
    readch(h, 1);
    emit("%d", skip_blanks(h));  // end of file stays the answer
    emit("%d", readch(h, 1));
  });
  EXPECT_EQ(r.out, " ==5[1]-1-1<end>");
}

TEST(Reader, PushBackOrderAndLimit) {
  script_result ok = run_script("Z", [](run_state*, int h) {
    for (int i = 0; i < 2999; ++i) unreadch('a');
    int n = 0;
    while (readch(h, 1) == 'a') ++n;
    emit("%d", n);
    unreadstr("xyz");
    for (int i = 0; i < 3; ++i) emit("%c", readch(h, 1));
  });
  EXPECT_EQ(ok.out, "2999xyz<end>");

  EXPECT_REPORTED(run_script("", [](run_state*, int) {
                    for (int i = 0; i < 3000; ++i) unreadch('a');
                  }),
                  "Internal error: Unread too many characters in unreadch()");
  EXPECT_REPORTED(run_script("", [](run_state*, int) {
                    std::string text(3000, 'b');
                    unreadstr(text.c_str());
                  }),
                  "Internal error: unread too many characters in unreadstr()");
}

TEST(Reader, TellCountsBufferAndPushBacks) {
  script_result r = run_script("0123456789", [](run_state*, int h) {
    emit("%lu ", static_cast<unsigned long>(reader_tell(h)));
    readch(h, 1);
    readch(h, 1);
    readch(h, 1);
    emit("%lu ", static_cast<unsigned long>(reader_tell(h)));
    unreadch('2');
    emit("%lu", static_cast<unsigned long>(reader_tell(h)));
  });
  EXPECT_EQ(r.out, "0 3 2<end>");
}

TEST(Reader, SavedMarkGoesOnAtTheNextCharacter) {
  // What is delivered after the file has been closed, opened again and the
  // mark restored equals what an uninterrupted reader delivers: look-ahead,
  // a line feed's carriage return, a comment read as a blank and pushed-back
  // text that is not in the file are all kept.
  struct {
    const char* name;
    std::string file;
    std::function<void(int)> before;  // reading done before the mark
  } cases[] = {
      {"blanks_looked_at", "f(x)  after", [](int h) { for (int i = 0; i < 4; ++i) readch(h, 1); peek_next(h); }},
      {"line_end", "a\nb", [](int h) { readch(h, 1); readch(h, 1); }},
      {"comment_pushed_back", "a/* c */ b", [](int h) { readch(h, 1); unreadch(readch(h, 1)); }},
      {"text_not_in_file", "xy", [](int h) { readch(h, 1); unreadstr(")  "); }},
      {"across_a_refill", std::string(1020, 'x') + "  \n  y",
       [](int h) { for (int i = 0; i < 1020; ++i) readch(h, 1); peek_next(h); }},
      {"nothing_read", "ab", [](int) {}},
  };
  for (const auto& c : cases) {
    script_result straight = run_script(c.file, [&](run_state*, int h) {
      c.before(h);
      dump_stream(nullptr, h);
    });
    script_result resumed = run_script(c.file, [&](run_state*, int h) {
      c.before(h);
      reader_mark mark{};
      reader_save(h, &mark);
      dos_close(static_cast<uint16_t>(h));
      uint16_t again = 0;
      uint32_t at = 0;
      if (dos_open("C:\\TEST.DAT", DOS_O_READ, &again) != DOS_OK ||
          dos_seek(again, static_cast<int32_t>(mark.offset), DOS_SEEK_SET, &at) != DOS_OK) {
        emit("cannot reopen");
        return;
      }
      reader_restore(&mark);
      dump_stream(nullptr, again);
    });
    EXPECT_TRUE(straight.finished()) << c.name << straight.out;
    EXPECT_EQ(resumed.out, straight.out) << c.name;
  }
}

TEST(Reader, ResetStartsAtLineZero) {
  script_result r = run_script("a\nb", [](run_state*, int h) {
    readch(h, 1);
    readch(h, 1);
    emit("%lu ", static_cast<unsigned long>(reader_line()));
    reader_reset();
    emit("%lu %ld ", static_cast<unsigned long>(reader_line()),
         static_cast<long>(reader_budget()));
    uint32_t pos = 0;
    dos_seek(static_cast<uint16_t>(h), 0, DOS_SEEK_SET, &pos);
    while (readch(h, 1) != READ_EOF) {
    }
    emit("%lu", static_cast<unsigned long>(current_script_line()));
  });
  EXPECT_EQ(r.out, "2 0 2147483647 1<end>");
}

TEST(Reader, ReadLine) {
  script_result r = run_script("DISK ONE\r\nsecond\nx", [](run_state*, int h) {
    char buf[64];
    for (int i = 0; i < 4; ++i) {
      uint16_t n = read_line(buf, 5, h);
      emit("%u[%s]", n, buf);
    }
  });
  // At most five characters are stored; the rest of the line is skipped.
  EXPECT_EQ(r.out, "5[DISK ]5[secon]1[x]0[]<end>");
}

TEST(Reader, UnterminatedBlockCommentEndsTheRun) {
  for (const char* file : {"a\n/* open\n\n", "a/*/b"}) {
    script_result r = run_script(file, dump_stream);
    std::string first = std::string("A comment beginning on line ") + (file[1] == '\n' ? "2" : "1");
    EXPECT_REPORTED(r, first);
    EXPECT_TRUE(r.shows("swallowed the entire script file.")) << r.screen;
  }
}

TEST(Reader, ReadFailureAsksRetryOrAbort) {
  // A handle that cannot be read: Retry reads again, Abort ends the run.
  script_result r = run_script("", [](run_state*, int) {
    readch(77, 1);
    emit("read");
  }, {K_r, K_a});
  EXPECT_FALSE(r.finished());
  EXPECT_TRUE(r.shows("Unable to access disk drive.")) << r.screen;
  EXPECT_TRUE(r.shows("when this operation was started, then please replace it.")) << r.screen;
  EXPECT_TRUE(r.shows("Do you want to Retry or Abort (R/A)?")) << r.screen;
  size_t first = r.screen.find("Unable to access disk drive.");
  EXPECT_NE(r.screen.find("Unable to access disk drive.", first + 1), std::string::npos)
      << "asked again after Retry";
}

}  // namespace
