// Host command-line parsing.
#include "host/options.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

// A directory, or a file (a disk image).
bool is_medium(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// "X:=REST": the drive letter and the rest. Error names the option.
bool split_drive(const std::string& option, const std::string& value, char* letter, std::string* rest,
                 std::string* error) {
  size_t eq = value.find(":=");
  if (eq != 1) {
    if (eq == std::string::npos || eq == 0) {
      *error = option + " " + value + ": expected X:=DIR";
    } else {
      *error = option + " " + value + ": drive letter \"" + value.substr(0, eq) + "\" is not one letter A-Z";
    }
    return false;
  }
  unsigned char c = static_cast<unsigned char>(value[0]);
  if (!std::isalpha(c)) {
    *error = option + " " + value + ": drive letter " + value.substr(0, 1) + " is outside A-Z";
    return false;
  }
  *letter = static_cast<char>(std::toupper(c));
  *rest = value.substr(3);
  return true;
}

// "DIR[,flag...]": the directory and its flags.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> parts;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ',')) parts.push_back(part);
  if (!s.empty() && s.back() == ',') parts.push_back("");
  return parts;
}

bool parse_drive(const std::string& value, host_options* out, std::string* error) {
  host_drive_option d{'?', "", DRIVE_FIXED, false};
  std::string rest;
  if (!split_drive("--drive", value, &d.letter, &rest, error)) return false;
  std::vector<std::string> parts = split_commas(rest);
  if (parts.empty() || parts[0].empty()) {
    *error = "--drive " + value + ": no directory given";
    return false;
  }
  d.dir = parts[0];
  int kinds = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& f = parts[i];
    if (f == "fixed") d.kind = DRIVE_FIXED, ++kinds;
    else if (f == "floppy") d.kind = DRIVE_FLOPPY, ++kinds;
    else if (f == "remote") d.kind = DRIVE_REMOTE, ++kinds;
    else if (f == "ro") d.read_only = true;
    else if (f.compare(0, 5, "part=") == 0 && f.size() == 6 && f[5] >= '1' && f[5] <= '4') d.part = f[5] - '0';
    else if (f.compare(0, 5, "part=") == 0) {
      *error = "--drive " + value + ": " + f + ": a partition is numbered 1 to 4";
      return false;
    } else {
      *error = "--drive " + value + ": unknown flag \"" + f + "\" (fixed, floppy, remote, ro or part=N)";
      return false;
    }
  }
  if (kinds > 1) {
    *error = "--drive " + value + ": more than one of fixed, floppy and remote";
    return false;
  }
  if (!is_medium(d.dir)) {
    *error = "--drive " + value + ": directory " + d.dir + " does not exist";
    return false;
  }
  for (auto& old : out->drives)
    if (old.letter == d.letter) {
      *error = std::string("--drive ") + value + ": drive " + d.letter + ": is given twice";
      return false;
    }
  out->drives.push_back(d);
  return true;
}

bool parse_medium(const std::string& value, host_options* out, std::string* error) {
  host_medium_option m{'?', "", false};
  std::string rest;
  if (!split_drive("--media", value, &m.letter, &rest, error)) return false;
  std::vector<std::string> parts = split_commas(rest);
  if (parts.empty() || parts[0].empty()) {
    *error = "--media " + value + ": no directory given";
    return false;
  }
  m.dir = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] != "ro") {
      *error = "--media " + value + ": unknown flag \"" + parts[i] + "\" (ro)";
      return false;
    }
    m.read_only = true;
  }
  if (!is_medium(m.dir)) {
    *error = "--media " + value + ": directory " + m.dir + " does not exist";
    return false;
  }
  out->media.push_back(m);
  return true;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  *text = ss.str();
  return true;
}

}  // namespace

bool options_parse(int argc, const char* const* argv, host_options* out, std::string* error) {
  *out = host_options{};
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) break;  // the DOS arguments begin
    std::string name = arg, value;
    bool inline_value = false;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    static const char* const with_value[] = {"--drive", "--media",     "--exe",        "--profile",
                                             "--env",   "--keys",      "--keys-file",  "--screen-log",
                                             "--log",   "--uninstall", "--answers",    "--record"};
    static const char* const flags[] = {"--headless", "--allow-exec", "--auto-media", "--help",
                                        "--version",  "--console-test", "--dry-run"};
    bool takes_value = false, known = false;
    for (const char* o : with_value) takes_value |= name == o;
    for (const char* o : flags) known |= name == o;
    known |= takes_value;
    if (!known) {
      *error = "unknown option " + name;
      return false;
    }
    if (takes_value && !inline_value) {
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!takes_value && inline_value) {
      *error = "option " + name + " takes no value";
      return false;
    }
    out->given.emplace_back(name, value);

    if (name == "--drive") {
      if (!parse_drive(value, out, error)) return false;
    } else if (name == "--media") {
      if (!parse_medium(value, out, error)) return false;
    } else if (name == "--exe") {
      if (value.empty()) {
        *error = "--exe needs a DOS path";
        return false;
      }
      out->exe = value;
    } else if (name == "--profile") {
      out->profile = value;
    } else if (name == "--env") {
      size_t e = value.find('=');
      if (e == std::string::npos || e == 0) {
        *error = "--env " + value + ": expected NAME=VALUE";
        return false;
      }
      out->env.push_back(value);
    } else if (name == "--keys") {
      out->have_keys = true;
      out->keys += value;
    } else if (name == "--keys-file") {
      std::string text;
      if (!read_file(value, &text)) {
        *error = "--keys-file " + value + ": cannot read the file";
        return false;
      }
      out->have_keys = true;
      out->keys += text;
    } else if (name == "--screen-log") {
      if (value.empty()) {
        *error = "--screen-log needs a file name";
        return false;
      }
      out->screen_log = value;
    } else if (name == "--log" || name == "--uninstall" || name == "--answers" || name == "--record") {
      if (value.empty()) {
        *error = name + " needs a file name";
        return false;
      }
      if (name == "--log") out->log = value;
      if (name == "--uninstall") out->uninstall = value;
      if (name == "--record") out->record = value;
      if (name == "--answers") {
        out->answers = value;
        out->auto_media = true;
      }
    } else if (name == "--dry-run") {
      out->dry_run = true;
    } else if (name == "--auto-media") {
      out->auto_media = true;
    } else if (name == "--headless") {
      out->headless = true;
    } else if (name == "--allow-exec") {
      out->allow_exec = true;
    } else if (name == "--help") {
      out->help = true;
    } else if (name == "--version") {
      out->version = true;
    } else if (name == "--console-test") {
      out->console_test = true;
    }
  }
  for (; i < argc; ++i) out->dos_args.push_back(argv[i]);

  if (!out->uninstall.empty() && (!out->log.empty() || !out->dos_args.empty())) {
    *error = "--uninstall runs no installer: it takes no --log and no DOS arguments";
    return false;
  }
  // A program started on the host would change the real files.
  if (out->dry_run && out->allow_exec) {
    *error = "--dry-run cannot be combined with --allow-exec: a host program would change the real files";
    return false;
  }

  for (const auto& m : out->media) {
    bool floppy = false;
    for (const auto& d : out->drives) floppy |= d.letter == m.letter && d.kind == DRIVE_FLOPPY;
    if (!floppy) {
      *error = std::string("--media ") + m.letter + ":=" + m.dir + ": drive " + m.letter +
               ": is not given as a floppy (--drive " + m.letter + ":=DIR,floppy)";
      return false;
    }
  }
  return true;
}

std::string options_usage() {
  return "usage: setload [HOST OPTIONS] [--] [DOS ARGUMENTS]\n"
         "Try 'setload --help' for the host options.\n";
}

std::string options_help() {
  return "usage: setload [HOST OPTIONS] [--] [DOS ARGUMENTS]\n"
         "\n"
         "Runs the installer on an emulated DOS PC. Host options come first; what\n"
         "follows (or what follows --) is the installer's own command line, such as\n"
         "-v or MONO.\n"
         "\n"
         "Host options:\n"
         "  --drive X:=DIR[,fixed|,floppy|,remote][,ro][,part=N]\n"
         "                      map drive X to host directory DIR (fixed by default;\n"
         "                      ro: the medium is write-protected); repeatable. DIR may\n"
         "                      be a FAT disk image file (A:=disk1.img,floppy or\n"
         "                      C:=hd.img, raw or VHD; part=N: its partition N, else\n"
         "                      the first FAT one), replaced when the run ends\n"
         "                      (docs/images.md)\n"
         "  --media X:=DIR[,ro]  add one more medium to floppy drive X (the first is the\n"
         "                      one given with --drive); repeatable; DIR may be an image\n"
         "                      in a terminal: F12 changes the disk, Shift+F12 the drive\n"
         "  --exe DOSPATH       the DOS path the program runs as (default A:\\SETLOAD.EXE)\n"
         "  --profile FILE      machine profile (key = value lines; see docs/profile.md)\n"
         "  --env NAME=VALUE    one DOS environment entry; repeatable (defaults:\n"
         "                      COMSPEC=C:\\COMMAND.COM, PATH=C:\\DOS)\n"
         "  --headless          no terminal: the screen lives only in memory\n"
         "  --keys TEXT         key script (SendKeys notation); the keys come from it only\n"
         "  --keys-file FILE    key script read from FILE\n"
         "  --screen-log FILE   append a snapshot of the screen at every key wait and at the end\n"
         "                      (and a line for every bell); - is standard output\n"
         "  --answers FILE      answer the installer's questions by name from FILE\n"
         "                      (NAME = VALUE lines, see docs/answers.md); what it does\n"
         "                      not answer is asked (headless: the run ends with status 4);\n"
         "                      implies --auto-media\n"
         "  --record FILE       write every answer given in the run to FILE, in the same form\n"
         "  --auto-media        answer a request for a labelled disk by putting in the\n"
         "                      drive's medium whose DISK.ID carries the label\n"
         "  --allow-exec        let the installer start host programs found at the DOS\n"
         "                      paths it runs (never through a shell); off by default\n"
         "  --log FILE          write the install log: every change the run makes to the\n"
         "                      drives, one record per line (see docs/log.md)\n"
         "  --dry-run           run as usual on a private copy-on-write layer: nothing\n"
         "                      under the mapped directories changes; prints what would\n"
         "                      have changed and the exit status the run would have had\n"
         "  --uninstall LOG     undo what the install log LOG records on the drives given\n"
         "                      with --drive and --media, newest change first, keeping\n"
         "                      whatever changed since; with --dry-run only lists;\n"
         "                      no installer runs (exit 0: all undone, 1: something kept)\n"
         "  --console-test      run a small console demo instead of the installer\n"
         "  --help              show this help\n"
         "  --version           show the host's version\n"
         "\n"
         "Key scripts: a character types itself; {ENTER} {ESC} {TAB} {BS} {SPACE} {UP}\n"
         "{DOWN} {LEFT} {RIGHT} {HOME} {END} {PGUP} {PGDN} {INS} {DEL} {F1}..{F10}\n"
         "{CTRL+LEFT} {CTRL+RIGHT} {CTRL+HOME} {CTRL+END} {ALT+I} name keys; {BREAK} is\n"
         "Ctrl-Break; {MEDIA A:2} puts medium 2 into floppy drive A:; {{} and {}} are\n"
         "braces. A key goes only to a prompt that waits for one; {AHEAD} before a key\n"
         "types it ahead, so that a check for a waiting key sees it too (for example\n"
         "{AHEAD}{ESC} to interrupt the copying of files).\n"
         "\n"
         "Exit status: 0 the installation ended normally (or the script's own status);\n"
         "1 an error ended it; 2 bad host options, key script or answer file; 3 the user\n"
         "ended it; 4 a question had no answer (headless); 124 the key script was used\n"
         "up; a signal that stopped the run ends the process by that signal.\n";
}

std::string options_version() { return "setload host 3.20.12\n"; }
