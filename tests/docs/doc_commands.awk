# Turns the fenced code blocks of one Markdown file into a shell script that
# runs their commands in order and stops at the first that fails, naming the
# file and line. See run_doc_commands.sh for the conventions of the blocks.
#
# Variables: doc (the file's name in messages), tmp (what /tmp/ becomes).

function flush_command(    n, i, parts, kept, part) {
  if (command == "") return
  if (kind == "setup") {
    # The set-up steps the test does itself: the leading apt-get, cmake and
    # ctest steps of an && chain.
    n = split(command, parts, / && /)
    kept = ""
    for (i = 1; i <= n; ++i) {
      part = parts[i]
      if (kept == "" && part ~ /^[ ]*(sudo[ ]+)?(apt-get|cmake|ctest)[ ]/) continue
      kept = kept == "" ? part : kept " && " part
    }
    command = kept
    if (command == "") return
  }
  # The set-up is never run outside its block: a package install or the
  # whole suite from inside a test would be no check of a page.
  if (command ~ /(^|[;&|( ]) *(sudo +)?(apt-get|ctest)( |$)/) {
    printf "echo 'FAIL: %s:%d: a set-up step (apt-get, ctest) outside a ```sh setup block' >&2; exit 1\n", doc, command_line
    command = ""
    return
  }
  gsub(/\/tmp\//, tmp "/", command)
  printf "echo '--- %s:%d' >&2\n", doc, command_line
  if (kind == "terminal" && command ~ /^[ ]*setload[ ]/) {
    # A command for a person at a terminal: here it must get as far as
    # asking for one (its options, drives and files are good).
    printf "( %s ) </dev/null >/dev/null 2>\"$DOC_ERR\"; doc_status=$?\n", command
    printf "if [ $doc_status -ne 2 ] || ! grep -q 'must be a terminal' \"$DOC_ERR\"; then cat \"$DOC_ERR\" >&2; echo \"FAIL: %s:%d: the terminal command did not get as far as the terminal (status $doc_status)\" >&2; exit 1; fi\n", doc, command_line
  } else {
    printf "%s\n", command
    printf "doc_status=$?; if [ $doc_status -ne 0 ]; then echo \"FAIL: %s:%d: exit status $doc_status\" >&2; exit 1; fi\n", doc, command_line
  }
  command = ""
}

/^[ ]*```/ {
  if (!in_block) {
    in_block = 1
    info = $0
    sub(/^[ ]*```[ ]*/, "", info)
    # The info string: a language, then words of ours.
    n = split(info, words, /[ ]+/)
    kind = "run"
    if (n >= 1 && words[1] != "" && words[1] != "sh" && words[1] != "shell") kind = "skip"
    for (i = 2; i <= n; ++i)
      if (words[i] == "setup" || words[i] == "terminal" || words[i] == "norun") kind = words[i]
    if (kind == "norun") kind = "skip"
    command = ""
    next
  }
  in_block = 0
  flush_command()
  next
}

in_block && kind != "skip" {
  line = $0
  if (command == "") {
    if (line ~ /^[ ]*(#.*)?$/) next
    command_line = NR
  }
  if (line ~ /\\$/) {
    command = command substr(line, 1, length(line) - 1)
    next
  }
  command = command line
  flush_command()
}

END {
  if (in_block) {
    printf "echo 'FAIL: %s: a code block is not closed' >&2; exit 1\n", doc
  }
}
