// Host command-line parsing.
#include "host/options.h"

#include <sys/stat.h>

#include <cctype>
#include <sstream>

#include "host/host_files.h"
#include "platform/clock.h"

namespace {

// A directory, or a file (a disk image); otherwise what is wrong with it.
bool is_medium(const std::string& path, std::string* why) {
  // stat follows symbolic links, so a link to a folder or to an image passes as what it points to.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = path + " does not exist";
    return false;
  }
  // Only the kind of file is judged here, not its contents: any regular file passes as a possible
  // image, while a device, a pipe or a socket is refused.
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return true;
  *why = path + " is neither a folder nor a disk image file";
  return false;
}

// "X:=REST": the drive letter and the rest. Error names the option.
bool split_drive(const std::string& option, const std::string& value, char* letter, std::string* rest,
                 std::string* error) {
  // The separator must stand at index 1, right after one letter. "A:=disk1" gives 1 and goes on;
  // "AB:=disk1" gives 2 and the message quotes "AB"; ":=disk1" gives 0 and "disk1" gives npos, and
  // both of these get the general "expected X:=DIR".
  size_t eq = value.find(":=");
  if (eq != 1) {
    if (eq == std::string::npos || eq == 0) {
      *error = option + " " + value + ": expected X:=DIR";
    } else {
      *error = option + " " + value + ": drive letter \"" + value.substr(0, eq) + "\" is not one letter A-Z";
    }
    return false;
  }
  // The cast matters: isalpha and toupper are undefined for a negative char, which a byte above
  // 127 is where char is signed.
  unsigned char c = static_cast<unsigned char>(value[0]);
  // The separator's place says nothing about the character before it, so "1:=disk" comes this far
  // and is refused here.
  if (!std::isalpha(c)) {
    *error = option + " " + value + ": drive letter " + value.substr(0, 1) + " is outside A-Z";
    return false;
  }
  *letter = static_cast<char>(std::toupper(c));
  *rest = value.substr(3);
  // The letter leaves in upper case, which lets the callers compare letters with == and find "a:="
  // and "A:=" to be the same drive. Both outputs are written only on success; after a failure the
  // caller still has its initial values.
  return true;
}

// "DIR[,flag...]": the directory and its flags.
std::vector<std::string> split_commas(const std::string& s) {
  // An empty string gives no parts at all, so callers test for an empty list before they look at
  // parts[0]. Empty fields in the middle are kept: "d,,ro" gives "d", "" and "ro".
  std::vector<std::string> parts;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ',')) parts.push_back(part);
  // getline reports no empty field after a final comma, so "dir,ro," would come out the same as
  // "dir,ro". The added empty part makes the callers refuse it as an unknown flag.
  if (!s.empty() && s.back() == ',') parts.push_back("");
  return parts;
}

// The record is built in a local and appended as the last step, so a refused value adds nothing to
// out->drives. The checks run from the text itself (letter, directory, flags) to the file system
// and then to the drives already given.
bool parse_drive(const std::string& value, host_options* out, std::string* error) {
  // The '?' is a placeholder that split_drive replaces. A drive is fixed and writable unless flags
  // say otherwise, and part keeps its default of 0.
  host_drive_option d{'?', "", DRIVE_FIXED, false};
  std::string rest;
  if (!split_drive("--drive", value, &d.letter, &rest, error)) return false;
  std::vector<std::string> parts = split_commas(rest);
  // "A:=" leaves no parts, "A:=,floppy" an empty first one. As the first comma ends the directory,
  // a path that itself contains a comma cannot be given here: the piece after it is read as a
  // flag.
  if (parts.empty() || parts[0].empty()) {
    *error = "--drive " + value + ": no directory given";
    return false;
  }
  d.dir = parts[0];
  // Counts the kind words rather than trusting the last one to win: "fixed,floppy" is refused, and
  // so is "floppy,floppy". ro is not counted and may be repeated.
  int kinds = 0;
  // Flags may come in any order after the directory. A partition must be exactly six characters:
  // "part=3" stores '3' - '0' = 3, while "part=12", "part=0" and "part=" fall through to the
  // branch that reports the numbering.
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
  // The path is looked up while parsing, so a mistyped folder is reported together with the option
  // that named it.
  std::string why;
  if (!is_medium(d.dir, &why)) {
    *error = "--drive " + value + ": " + why;
    return false;
  }
  // A drive letter has one --drive at most; further disks for it come through --media. The
  // comparison relies on the upper case letter from split_drive.
  for (auto& old : out->drives)
    if (old.letter == d.letter) {
      *error = std::string("--drive ") + value + ": drive " + d.letter + ": is given twice";
      return false;
    }
  out->drives.push_back(d);
  return true;
}

// Unlike parse_drive, this accepts a letter that was used before, since several media for one
// drive are the point; they stay in the order given. Whether the letter is a floppy drive cannot
// be told yet, as its --drive may come later on the command line, so options_parse checks that at
// its end.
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
  // A medium has no kind and no partition of its own: "A:=d,floppy" is refused, and only ro may
  // follow the directory.
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] != "ro") {
      *error = "--media " + value + ": unknown flag \"" + parts[i] + "\" (ro)";
      return false;
    }
    m.read_only = true;
  }
  std::string why;
  if (!is_medium(m.dir, &why)) {
    *error = "--media " + value + ": " + why;
    return false;
  }
  out->media.push_back(m);
  return true;
}

// --set [X:=]PATH
bool parse_set(const std::string& value, host_options* out, std::string* error) {
  // Starts from the form without a letter: the whole value is the path and the drive is A. The
  // prefix, when there is one, overwrites both fields. No commas are split here, so the path may
  // contain them.
  host_set_option set{'A', value};
  // The length test comes first because compare throws when its start lies beyond the end, as with
  // an empty value. A ":=" anywhere but at index 1 is taken as part of the path, so "disks:=x"
  // names a file on drive A.
  if (value.size() >= 3 && value.compare(1, 2, ":=") == 0 &&
      !split_drive("--set", value, &set.letter, &set.path, error))
    return false;
  // Catches both an empty value and "B:=", where the prefix was read and nothing followed.
  if (set.path.empty()) {
    *error = "--set " + value + ": no disk set given";
    return false;
  }
  std::string why;
  if (!is_medium(set.path, &why)) {
    *error = "--set " + value + ": " + why;
    return false;
  }
  // One set per drive, the default included: "--set x --set A:=y" is refused. A clash with --drive
  // is left to options_parse, which sees all the options at once.
  for (const auto& old : out->sets)
    if (old.letter == set.letter) {
      *error = std::string("--set ") + value + ": drive " + set.letter + ": has a set already";
      return false;
    }
  out->sets.push_back(set);
  return true;
}

// One host option: whether it takes a value, and what it does to the
// options record: sets a flag (with --auto-media too, for those that need
// it), keeps a file name (which may not be empty), or a handler of its own.
struct host_option {
  // Spelled with its two dashes, exactly as typed; find_option compares the whole of it.
  const char* name;
  bool takes_value;
  // flag and file are pointers to members of host_options, null when the option has no such field;
  // apply_option tests them before use.
  bool host_options::*flag;
  std::string host_options::*file;
  bool auto_media;
  // Null when flag or file is enough. A handler that returns false must have filled in the error,
  // as options_parse passes it on unchanged.
  bool (*apply)(host_options* out, const std::string& value, std::string* error);
};

// The three helpers below each fill one shape of the record, so a table entry cannot, for
// instance, set a flag and also ask for a value.
constexpr host_option flag_option(const char* name, bool host_options::*flag, bool auto_media = false) {
  return {name, false, flag, nullptr, auto_media, nullptr};
}
constexpr host_option file_option(const char* name, std::string host_options::*file, bool auto_media = false) {
  return {name, true, nullptr, file, auto_media, nullptr};
}
// No check for an empty value comes with this shape: a handler that cannot use one has to refuse
// it itself, as apply_exe does and --profile does not.
constexpr host_option value_option(const char* name,
                                   bool (*apply)(host_options*, const std::string&, std::string*)) {
  return {name, true, nullptr, nullptr, false, apply};
}

// The path is kept as typed, with no check of its form. Given twice, the last one replaces the
// earlier.
bool apply_exe(host_options* out, const std::string& value, std::string* error) {
  if (value.empty()) {
    *error = "--exe needs a DOS path";
    return false;
  }
  out->exe = value;
  return true;
}

// Only the first "=" counts and a name must stand before it: "A=" and "A=b=c" pass, "=x" and "A"
// do not. The entry is stored whole, and repeated names are all kept in order.
bool apply_env(host_options* out, const std::string& value, std::string* error) {
  size_t e = value.find('=');
  if (e == std::string::npos || e == 0) {
    *error = "--env " + value + ": expected NAME=VALUE";
    return false;
  }
  out->env.push_back(value);
  return true;
}

// The script is read now, during parsing, so the contents are those of this moment. They join the
// same list as --keys texts, which keeps the two options in command-line order; the second field
// holds the file name, where --keys leaves it empty.
bool apply_keys_file(host_options* out, const std::string& value, std::string* error) {
  std::string text;
  if (!host_read_text(value, &text)) {
    *error = "--keys-file " + value + ": cannot read the file";
    return false;
  }
  out->have_keys = true;
  out->keys.push_back({text, value});
  return true;
}

bool apply_screen_log(host_options* out, const std::string& value, std::string* error) {
  if (value.empty()) {
    *error = "--screen-log needs a file name";
    return false;
  }
  out->screen_log = value;
  return true;
}

// clock_parse serves only as the check here: the time and the frozen mark it yields are dropped
// and the text itself is kept. The error message is the one clock_parse writes.
bool apply_clock(host_options* out, const std::string& value, std::string* error) {
  int64_t at;
  bool frozen;
  if (!clock_parse(value, &at, &frozen, error)) return false;
  out->clock = value;
  return true;
}

// Every host option.
const host_option HOST_OPTIONS[] = {
    value_option("--drive", [](host_options* o, const std::string& v, std::string* e) { return parse_drive(v, o, e); }),
    value_option("--media", [](host_options* o, const std::string& v, std::string* e) { return parse_medium(v, o, e); }),
    value_option("--exe", apply_exe),
    value_option("--profile", [](host_options* o, const std::string& v, std::string*) { o->profile = v; return true; }),
    value_option("--env", apply_env),
    value_option("--keys", [](host_options* o, const std::string& v, std::string*) {
      // An empty text still counts as given: have_keys is set and an empty script joins the list.
      o->have_keys = true;
      o->keys.push_back({v, ""});
      return true;
    }),
    value_option("--keys-file", apply_keys_file),
    value_option("--screen-log", apply_screen_log),
    file_option("--log", &host_options::log),
    file_option("--uninstall", &host_options::uninstall),
    file_option("--answers", &host_options::answers, true),
    file_option("--record", &host_options::record),
    value_option("--clock", apply_clock),
    file_option("--manifest", &host_options::manifest),
    file_option("--dat", &host_options::dat),
    file_option("--events", &host_options::events),
    file_option("--verify", &host_options::verify),
    value_option("--set", [](host_options* o, const std::string& v, std::string* e) { return parse_set(v, o, e); }),
    file_option("--repair", &host_options::repair),
    flag_option("--headless", &host_options::headless),
    flag_option("--allow-exec", &host_options::allow_exec),
    flag_option("--auto-media", &host_options::auto_media),
    flag_option("--help", &host_options::help),
    flag_option("--version", &host_options::version),
    flag_option("--console-test", &host_options::console_test),
    flag_option("--dry-run", &host_options::dry_run),
    flag_option("--defaults", &host_options::defaults, true),
    flag_option("--atomic", &host_options::atomic),
    flag_option("--force", &host_options::force),
    flag_option("--quiet", &host_options::quiet),
};

// The match is exact, with no abbreviations and no folding of case. The pointer leads into the
// constant table, so it stays valid for the whole run; null means no such option.
const host_option* find_option(const std::string& name) {
  for (const host_option& o : HOST_OPTIONS)
    if (name == o.name) return &o;
  return nullptr;
}

bool apply_option(const host_option& o, host_options* out, const std::string& value, std::string* error) {
  // A flag can only be switched on; repeating it changes nothing.
  if (o.flag) out->*o.flag = true;
  if (o.file) {
    // Reached by "--log=" or by an empty argument after the name. It must be refused, because
    // options_parse takes an empty file name to mean that the option was not given.
    if (value.empty()) {
      *error = std::string(o.name) + " needs a file name";
      return false;
    }
    out->*o.file = value;
  }
  // Set in addition to the option's own field: "--answers FILE" stores the name and turns
  // auto_media on as well.
  if (o.auto_media) out->auto_media = true;
  return !o.apply || o.apply(out, value, error);
}

// The option's name without an inline "=VALUE".
std::string option_name(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// The name is cut at "=" first, so "--log=x" is recognized as well as "--log".
bool is_host_option(const std::string& arg) { return find_option(option_name(arg)) != nullptr; }

// The installer's arguments began with a bare word, not after "--": a host
// option among them was surely meant for the host (a blank typed for a
// comma, a path that the shell expanded into several words), and would
// reach the installer as one of its own arguments.
bool check_stray_word(const std::vector<std::string>& dos_args, std::string* error) {
  // Collects the names of all host options found among the installer's arguments. With no
  // arguments at all, both loops do nothing and the result is true.
  std::vector<std::string> options;
  for (const std::string& a : dos_args)
    if (is_host_option(a)) options.push_back(option_name(a));
  if (options.empty()) {
    // A drive's medium such as A:=disks/disk3 is never the installer's own:
    // the shell made it of --media A:=disks/disk{2..3}.
    for (const std::string& a : dos_args)
      if (a.size() > 3 && a.find(":=") == 1 && std::isalpha(static_cast<unsigned char>(a[0]))) {
        *error = "\"" + a + "\" is no host option nor an installer's argument; give each medium its own"
                 " --media (--media A:=DIR2 --media A:=DIR3), or put -- before the installer's arguments";
        return false;
      }
    return true;
  }
  // There is a first element, since an option was found in the list. It is the word that ended the
  // host options, and so the one to blame: in "--drive A:=d floppy --headless" it is "floppy", and
  // "--headless" is what would have gone astray.
  const std::string& word = dos_args[0];
  std::string after;
  for (const std::string& o : options)
    if (after.find(o) == std::string::npos) after += (after.empty() ? "" : ", ") + o;
  *error = "\"" + word + "\" is no host option, so what follows it (" + after +
           ") would go to the installer as its own arguments; ";
  // The advice follows from the word: a drive flag points to a blank in place of a comma, an "X:="
  // word to a pattern the shell expanded, and anything else gets the general hint about "--".
  if (word == "floppy" || word == "fixed" || word == "remote" || word == "ro")
    *error += "join a drive's flags to it with commas (--drive A:=DIR,floppy,ro)";
  else if (word.find(":=") == 1)
    *error += "give each medium its own --media (--media A:=DIR2 --media A:=DIR3)";
  else
    *error += "put -- before the installer's arguments";
  return false;
}

}  // namespace

// Works in three steps: the host options are read and applied one by one, the rest is copied as
// DOS arguments, and then the combinations are checked, which has to wait until every option is
// known because they may come in any order. The first error ends it, with the fields set so far
// left in out.
bool options_parse(int argc, const char* const* argv, host_options* out, std::string* error) {
  *out = host_options{};
  int i = 1;
  // -h as the first argument asks for the host's help, as --help does.
  if (argc > 1 && std::string(argv[1]) == "-h") {
    // Returns at once, so nothing after -h is read or checked. --help, by contrast, is an ordinary
    // flag: the remaining options must still be valid. A later -h is too short for a host option
    // and begins the DOS arguments.
    out->help = true;
    return true;
  }
  bool after_dashes = false;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      // Steps over the "--" itself, which the installer does not get to see. A second "--" is
      // copied like any other argument.
      ++i;
      after_dashes = true;
      break;
    }
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) break;  // the DOS arguments begin
    std::string name = arg, value;
    bool inline_value = false;
    size_t eq = arg.find('=');
    // Cut at the first "=" only, since values have their own: "--drive=A:=disk1" gives "--drive"
    // and "A:=disk1", and "--env=A=b" gives "--env" and "A=b".
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const host_option* option = find_option(name);
    bool takes_value = option && option->takes_value;
    if (!option) {
      *error = "unknown option " + name;
      return false;
    }
    if (takes_value && !inline_value) {
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even "--" or another option's name; the
      // increment keeps the loop from reading it again.
      value = argv[++i];
    } else if (!takes_value && inline_value) {
      *error = "option " + name + " takes no value";
      return false;
    }
    // Both spellings, "--log F" and "--log=F", leave the same pair here. It is recorded before the
    // option is applied.
    out->given.emplace_back(name, value);

    if (!apply_option(*option, out, value, error)) return false;
  }
  // i stands at the first DOS argument, or at argc when there is none.
  for (; i < argc; ++i) out->dos_args.push_back(argv[i]);
  // An explicit "--" says that what follows is meant for the installer, so even "--log" is passed
  // on without question.
  if (!after_dashes && !check_stray_word(out->dos_args, error)) return false;

  // An empty string stands for "not given" here and in the checks below, which holds because
  // apply_option refuses empty file names.
  if (!out->verify.empty() && (!out->log.empty() || !out->dos_args.empty() || !out->uninstall.empty())) {
    *error = "--verify runs no installer: it takes no --log, no --uninstall and no DOS arguments";
    return false;
  }
  if (!out->uninstall.empty() && (!out->log.empty() || !out->dos_args.empty())) {
    *error = "--uninstall runs no installer: it takes no --log and no DOS arguments";
    return false;
  }
  // Standard output is the terminal's screen unless the run is headless.
  if (out->events == "-" && !out->headless) {
    *error = "--events - writes the events to standard output: only with --headless";
    return false;
  }
  // The run kinds that install nothing, or keep nothing, exclude the two that install. With both
  // --atomic and --repair present, the message names --atomic.
  if ((out->atomic || !out->repair.empty()) && (out->dry_run || !out->uninstall.empty() || !out->verify.empty())) {
    *error = std::string(out->atomic ? "--atomic" : "--repair") +
             " runs an installation: not with --dry-run, --uninstall or --verify";
    return false;
  }
  if (out->atomic && !out->repair.empty()) {
    *error = "--repair already runs on a private layer: it takes no --atomic";
    return false;
  }
  if (out->force && out->repair.empty()) {
    *error = "--force is for --repair: it puts back the files changed since the install";
    return false;
  }
  // A program started on the host would change the real files.
  if ((out->dry_run || out->atomic || !out->repair.empty()) && out->allow_exec) {
    *error = std::string(out->atomic ? "--atomic" : out->dry_run ? "--dry-run" : "--repair") +
             " cannot be combined with --allow-exec: a host program would change the real files";
    // Only one of the three can be on at this point, as the checks above refused every pair of
    // them, so the message names the option that was really given.
    return false;
  }

  // A set supplies the drive by itself, so its letter may not have a --drive as well, whichever of
  // the two came first.
  for (const auto& set : out->sets)
    for (const auto& d : out->drives)
      if (d.letter == set.letter) {
        *error = std::string("--set ") + set.letter + ":=" + set.path + ": drive " + set.letter +
                 ": is given with --drive too";
        return false;
      }
  // Each medium needs a floppy drive to go into. "--media B:=d" is refused when B has no --drive
  // or a fixed one, and accepted when B is given with floppy or has a --set.
  for (const auto& m : out->media) {
    bool floppy = false;
    for (const auto& d : out->drives) floppy |= d.letter == m.letter && d.kind == DRIVE_FLOPPY;
    for (const auto& set : out->sets) floppy |= set.letter == m.letter;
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

std::string options_short_usage() {
  return "usage: setload [HOST OPTIONS] [--] [DOS ARGUMENTS]\n"
         "Runs a DOS installer's script from drives mapped to host folders or disk\n"
         "images: at least one --drive is needed. From the source tree, after\n"
         "mkdir -p /tmp/demo-c:\n"
         "\n"
         "  setload --drive A:=examples/demo/disk1,floppy \\\n"
         "          --media A:=examples/demo/disk2 --drive C:=/tmp/demo-c\n"
         "      in this terminal, as a person installs (F12 changes the disk)\n"
         "  setload --headless --answers examples/demo/answers.txt \\\n"
         "          --drive A:=examples/demo/disk1,floppy,ro \\\n"
         "          --media A:=examples/demo/disk2,ro --drive C:=/tmp/demo-c\n"
         "      unattended, the questions answered from a file\n"
         "\n"
         "'setload --help' lists every host option.\n";
}

// A plain text with no link to HOST_OPTIONS: an option added to the table, or a default changed in
// host_options, needs its lines changed here as well.
std::string options_help() {
  return "usage: setload [HOST OPTIONS] [--] [DOS ARGUMENTS]\n"
         "\n"
         "Runs the installer on an emulated DOS PC. Host options come first; what\n"
         "follows (or what follows --) is the installer's own command line, such as\n"
         "-v or MONO. A bare word followed by host options is refused: put -- before\n"
         "the installer's arguments. A file given as a drive or medium must be a disk\n"
         "image the installer reads; anything else is refused before the run, named\n"
         "(a ZIP archive, an empty image: mkfs.fat -F 16 FILE), but for an image\n"
         "without a file system given as a floppy: an unformatted diskette.\n"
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
         "  --set [X:=]SET      every disk of SET as the media of floppy drive X (default\n"
         "                      A:): SET is a folder of disk folders and images, an\n"
         "                      archive of them (ZIP, 7z, tar; .imz inside read too) or\n"
         "                      one image; read in place and read-only, ordered by\n"
         "                      DISK.ID (the disk with SETLOAD.DAT first); a disk asked\n"
         "                      for by label is put in without a person (docs/sets.md)\n"
         "  --exe DOSPATH       the DOS path the program runs as (default A:\\SETLOAD.EXE)\n"
         "  --profile FILE      machine profile (key = value lines; see docs/profile.md)\n"
         "  --env NAME=VALUE    one DOS environment entry; repeatable (defaults:\n"
         "                      COMSPEC=C:\\COMMAND.COM, PATH=C:\\DOS)\n"
         "  --headless          no terminal: the screen lives only in memory; shows the\n"
         "                      progress on a terminal's standard error and ends with a\n"
         "                      summary line there\n"
         "  --quiet             headless: no progress line and no summary\n"
         "  --keys TEXT         key script (SendKeys notation); the keys come from it only\n"
         "  --keys-file FILE    key script read from FILE\n"
         "  --screen-log FILE   append a snapshot of the screen at every key wait, at every\n"
         "                      question answered without one (--answers, a disk put in)\n"
         "                      and at the end (and a line for every bell); - is standard\n"
         "                      output\n"
         "  --answers FILE      answer the installer's questions by name from FILE\n"
         "                      (NAME = VALUE lines, see docs/answers.md); what it does\n"
         "                      not answer is asked (headless: the run ends with status 4);\n"
         "                      implies --auto-media\n"
         "  --defaults          answer every question the answers do not with the choice\n"
         "                      the installer offers first (a prompt's entry, the list's\n"
         "                      highlighted drive, Y to the start-up file questions, N\n"
         "                      to going on after an error); implies --auto-media\n"
         "  --record FILE       write every answer given in the run to FILE, in the same\n"
         "                      form; FILE must not exist yet (as with --log)\n"
         "  --auto-media        answer a request for a labelled disk by putting in the\n"
         "                      drive's medium whose DISK.ID carries the label\n"
         "  --allow-exec        let the installer start host programs found at the DOS\n"
         "                      paths it runs (never through a shell); off by default\n"
         "  --log FILE          write the install log: every change the run makes to the\n"
         "                      drives, one record per line (see docs/log.md)\n"
         "  --dry-run           run as usual on a private copy-on-write layer: nothing\n"
         "                      under the mapped directories changes; prints what would\n"
         "                      have changed and the exit status the run would have had\n"
         "  --atomic            run on a private copy-on-write layer and change the drives\n"
         "                      only when the run ends with status 0; a failed, cancelled\n"
         "                      or killed run leaves every drive as it was\n"
         "  --repair LOG        run the installation (with its media and answers) on a\n"
         "                      private layer and put back only the files of the install\n"
         "                      log LOG that --verify finds missing; --force: also those\n"
         "                      changed since (listed first, kept without it)\n"
         "  --uninstall LOG     undo what the install log LOG records on the drives given\n"
         "                      with --drive and --media (none given: the drives the log\n"
         "                      records), newest change first, keeping whatever changed\n"
         "                      since; with --dry-run only lists; no installer runs\n"
         "                      (exit 0: all undone, 1: something kept)\n"
         "  --clock DATETIME[,frozen]\n"
         "                      pin the machine's clock at YYYY-MM-DD[THH:MM[:SS]]: it runs\n"
         "                      on from there (frozen: stays still), and every file the run\n"
         "                      writes is dated by it; SOURCE_DATE_EPOCH in the environment\n"
         "                      pins it frozen when --clock is not given (docs/provenance.md)\n"
         "  --manifest FILE     at the end of the run (also a failed one) write a JSON\n"
         "                      account: version, clock, command line, media with their\n"
         "                      digests, answers, every file written with its digests, status\n"
         "  --dat FILE          write the installed files as a Logiqx XML DAT\n"
         "  --events FILE       write JSON Lines as the run goes (docs/events.md); - is\n"
         "                      standard output (only with --headless)\n"
         "  --verify LOG        check every file the install log LOG records against the\n"
         "                      drives given: one line per file changed (size, CRC or\n"
         "                      date), missing or replaced by a directory; no installer\n"
         "                      runs, nothing changes (exit 0: all unchanged, 1: findings)\n"
         "  --console-test      run a small console demo instead of the installer\n"
         "  --help, -h          show this help (-h only as the first argument)\n"
         "  --version           show the version\n"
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
         "1 an error ended it (also a drive the script needs that no --drive maps); 2 no\n"
         "drive, bad host options, key script or answer file; 3 the user ended it; 4 a\n"
         "question had no answer (headless; the message names the answer-file line or\n"
         "the option that gives it); 5 the script ended it (@Abort); 124 the key script\n"
         "was used up; a signal that stopped the run ends the process by that signal.\n";
}

// The count comes from the array's own size, so it follows the table when entries are added.
size_t options_count() { return sizeof HOST_OPTIONS / sizeof HOST_OPTIONS[0]; }

// The order is that of the table, and the null past the end lets a caller loop without asking for
// the count.
const char* options_name(size_t index) { return index < options_count() ? HOST_OPTIONS[index].name : nullptr; }

// SETLOAD_VERSION has to be a macro that expands to a string literal, as it is joined with its
// neighbours at compile time.
std::string options_version() { return "setload " SETLOAD_VERSION "\n"; }
