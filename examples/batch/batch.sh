#!/usr/bin/env bash
# Installs every disk set of a CSV file, one headless setload run per row,
# under GNU parallel, and writes a summary table of the runs.
#
#   batch.sh [-j N] [--clock DATETIME[,frozen]] [--replace] [--rows A[-B]]
#            [--setload PROGRAM] CSV REPORTS [-- SETLOAD OPTION...]
#
# The CSV (docs/batch.md) has a header line naming its columns: set, answers,
# output and, optionally, name. Each row's log, manifest, DAT, events, screen
# log and the run's standard output and error go to REPORTS/rows/NAME/; the
# summary goes to REPORTS/summary.tsv and to standard output. --rows runs
# only data rows A to B (1 is the first row after the header), for a job
# runner that gives each task its own rows; its joblog and summary are then
# REPORTS/joblog.rows-A-B.tsv and REPORTS/summary.rows-A-B.tsv.
#
# CSV fields are data: they are passed to setload as single arguments and
# never read by a shell. Exit status: 0 when every row ended with status 0,
# 1 when any row failed or was refused, 2 when the command line or the CSV is
# unusable (then no row runs).
set -u
export LC_ALL=C

me='batch'
say() { printf '%s: %s\n' "$me" "$*" >&2; }
usage_error() {
  say "$*"
  say "usage: batch.sh [-j N] [--clock DATETIME[,frozen]] [--replace] [--rows A[-B]] [--setload PROGRAM] CSV REPORTS [-- SETLOAD OPTION...]"
  exit 2
}

# ---------------------------------------------------------------------------
# One row, as a job of parallel: BATCH_STATE holds the common setload command
# line (one argument a line), BATCH_REPORTS the reports folder; the argument
# is the row's name, whose folder holds row.txt (set, answers, output).
run_row() {
  local name=$1 dir="$BATCH_REPORTS/rows/$1" set answers output
  local -a command
  { IFS= read -r set && IFS= read -r answers && IFS= read -r output; } < "$dir/row.txt" || {
    say "$dir/row.txt: not readable"
    return 2
  }
  mapfile -t command < "$BATCH_STATE/command"
  "${command[@]}" --headless --answers "$answers" --set "A:=$set" --drive "C:=$output" \
    --log "$dir/install.log" --manifest "$dir/manifest.json" --dat "$dir/product.dat" \
    --events "$dir/events.jsonl" --screen-log "$dir/screens.txt" \
    < /dev/null > "$dir/stdout.txt" 2> "$dir/stderr.txt"
}

if [ "${1-}" = "--row" ]; then
  [ $# -eq 2 ] && [ -n "${BATCH_STATE-}" ] && [ -n "${BATCH_REPORTS-}" ] || { say "--row is for the jobs batch.sh starts"; exit 2; }
  run_row "$2"
  exit
fi

# ---------------------------------------------------------------------------
# The command line.
jobs=
clock=
replace=0
first_row=1
last_row=
rows_suffix=
setload_program=${SETLOAD-}
extra=()
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    -j | --jobs)
      [ $# -ge 2 ] || usage_error "$1 needs a number"
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage_error "$1 $2: not a number of jobs"
      jobs=$2
      shift 2 ;;
    --clock)
      [ $# -ge 2 ] || usage_error "--clock needs DATETIME"
      clock=$2
      shift 2 ;;
    --replace) replace=1; shift ;;
    --rows)
      [ $# -ge 2 ] || usage_error "--rows needs A or A-B"
      [[ $2 =~ ^([1-9][0-9]*)(-([1-9][0-9]*))?$ ]] || usage_error "--rows $2: not a row number or A-B"
      first_row=${BASH_REMATCH[1]}
      last_row=${BASH_REMATCH[3]:-$first_row}
      [ "$last_row" -ge "$first_row" ] || usage_error "--rows $2: $last_row is before $first_row"
      rows_suffix=".rows-$2"
      shift 2 ;;
    --setload)
      [ $# -ge 2 ] || usage_error "--setload needs a program"
      setload_program=$2
      shift 2 ;;
    -h | --help)
      sed -n '2,19s/^# \{0,1\}//p' "$0"
      exit 0 ;;
    --) shift; extra=("$@"); break ;;
    -*) usage_error "unknown option $1" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage_error "give the CSV file and the reports folder"
# The jobs read the common setload command line one argument a line.
for a in "$setload_program" "$clock" "${extra[@]}"; do
  [[ $a != *$'\n'* ]] || usage_error "a setload option holds a line end"
done
csv=${positional[0]}
reports=${positional[1]}

command -v parallel > /dev/null 2>&1 || { say "GNU parallel is not installed (apt-get install parallel)"; exit 2; }
here=$(cd -P -- "$(dirname -- "$0")" && pwd) || exit 2
if [ -z "$setload_program" ]; then
  if command -v setload > /dev/null 2>&1; then
    setload_program=$(command -v setload)
  elif [ -x "$here/../../build/release/setload" ]; then
    setload_program="$here/../../build/release/setload"
  else
    say "setload not found: put it on PATH or give --setload PROGRAM"
    exit 2
  fi
fi
[ -f "$csv" ] && [ -r "$csv" ] || usage_error "$csv: no such file"
csv_dir=$(cd -P -- "$(dirname -- "$csv")" && pwd) || exit 2

# ---------------------------------------------------------------------------
# CSV (RFC 4180: fields separated by commas, a field in double quotes may hold
# commas and "" for a quote; a record is one line). Splits $1 into FIELDS, or
# sets WHY and fails.
split_record() {
  local line=$1 field='' c i=0 n=${#1} state=start
  FIELDS=()
  if [[ $line != *'"'* ]]; then
    while [[ $line == *,* ]]; do
      FIELDS+=("${line%%,*}")
      line=${line#*,}
    done
    FIELDS+=("$line")
    return 0
  fi
  while [ $i -lt "$n" ]; do
    c=${line:i:1}
    case $state in
      start | plain)
        if [ "$c" = , ]; then
          FIELDS+=("$field"); field=; state=start
        elif [ "$c" = '"' ]; then
          [ $state = start ] || { WHY="a quote inside a field that does not start with one"; return 1; }
          state=quoted
        else
          field+=$c; state=plain
        fi ;;
      quoted)
        if [ "$c" = '"' ]; then
          if [ "${line:i+1:1}" = '"' ]; then field+='"'; i=$((i + 1)); else state=closed; fi
        else
          field+=$c
        fi ;;
      closed)
        [ "$c" = , ] || { WHY="text after the closing quote of a field"; return 1; }
        FIELDS+=("$field"); field=; state=start ;;
    esac
    i=$((i + 1))
  done
  [ $state != quoted ] || { WHY="a quoted field is not closed on its line"; return 1; }
  FIELDS+=("$field")
}

# A path of the CSV: relative paths are relative to the CSV's folder.
csv_path() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$csv_dir" "$1" ;;
  esac
}

bad_csv=0
csv_error() { say "$csv:$1: $2"; bad_csv=1; }

row_line=() row_field_set=() row_set=() row_answers=() row_output=() row_name=() row_kind=()
declare -A name_line output_line
col_set=-1 col_answers=-1 col_output=-1 col_name=-1
header_done=0
lineno=0
data_rows=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  line=${line%$'\r'}
  [ $lineno != 1 ] || line=${line#$'\xef\xbb\xbf'}  # the byte order mark some spreadsheets write
  [ -n "$line" ] || continue
  [ "${line:0:1}" != "#" ] || continue
  if [[ $line == *[[:cntrl:]]* ]]; then csv_error $lineno "a control character (tab, CR ...) in the line"; continue; fi
  if ! split_record "$line"; then csv_error $lineno "$WHY"; continue; fi
  if [ $header_done = 0 ]; then
    header_done=1
    for i in "${!FIELDS[@]}"; do
      case ${FIELDS[i]} in
        set | answers | output | name)
          column=col_${FIELDS[i]}
          if [ "${!column}" -lt 0 ]; then
            printf -v "$column" '%s' "$i"
          else
            csv_error "$lineno" "column ${FIELDS[i]} named twice"
          fi ;;
        *) csv_error "$lineno" "unknown column \"${FIELDS[i]}\" (set, answers, output, name)" ;;
      esac
    done
    columns=${#FIELDS[@]}
    if [ "$col_set" -lt 0 ] || [ "$col_answers" -lt 0 ] || [ "$col_output" -lt 0 ]; then
      csv_error "$lineno" "the header must name the columns set, answers and output (and may name name)"
    fi
    continue
  fi
  if [ ${#FIELDS[@]} -ne "$columns" ]; then
    csv_error $lineno "${#FIELDS[@]} fields, the header names $columns"
    continue
  fi
  set_field=${FIELDS[col_set]-}
  answers_field=${FIELDS[col_answers]-}
  output_field=${FIELDS[col_output]-}
  name=
  [ "$col_name" -lt 0 ] || name=${FIELDS[col_name]}
  [ -n "$set_field" ] || { csv_error $lineno "no set given"; continue; }
  [ -n "$answers_field" ] || { csv_error $lineno "no answer file given"; continue; }
  [ -n "$output_field" ] || { csv_error $lineno "no output given"; continue; }
  # setload's --drive X:=DIR[,flag] reads a comma as the start of a flag.
  if [[ $output_field == *,* ]]; then csv_error $lineno "output $output_field: a comma cannot be passed to --drive"; continue; fi
  if [ -n "$name" ]; then
    [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] ||
      { csv_error $lineno "name $name: only letters, digits, '.', '_' and '-', starting with a letter or digit"; continue; }
  else
    base=${set_field%/}
    base=${base##*/}
    name=${base//[^A-Za-z0-9._-]/_}
    [[ $name =~ ^[A-Za-z0-9] ]] || name=_$name
  fi
  if [ -n "${name_line[$name]-}" ]; then
    csv_error $lineno "name $name is that of line ${name_line[$name]} too (give each row a name column)"
    continue
  fi
  output=$(csv_path "$output_field")
  real=$(realpath -m -- "$output")
  if [ -n "${output_line[$real]-}" ]; then
    csv_error $lineno "output $output_field is that of line ${output_line[$real]} too"
    continue
  fi
  name_line[$name]=$lineno
  output_line[$real]=$lineno
  data_rows=$((data_rows + 1))
  [ "$data_rows" -ge "$first_row" ] && { [ -z "$last_row" ] || [ "$data_rows" -le "$last_row" ]; } || continue
  row_line+=("$lineno")
  row_field_set+=("$set_field")
  row_set+=("$(csv_path "$set_field")")
  row_answers+=("$(csv_path "$answers_field")")
  row_output+=("$output")
  row_name+=("$name")
done < "$csv"
[ $header_done = 1 ] || csv_error 1 "no header line"
[ $bad_csv = 0 ] || { say "$csv: not used; no row was run"; exit 2; }
[ -z "$last_row" ] || [ "$last_row" -le "$data_rows" ] || { say "--rows: $csv has $data_rows rows"; exit 2; }
rows=${#row_name[@]}

# ---------------------------------------------------------------------------
# What each row may do. A row runs when it has no report yet and its output
# is a FAT image, an empty folder or nothing yet (then a folder is made).
# --replace runs a row again: its report is replaced, and a folder output is
# emptied only when that report shows an earlier run of this row made it.
mkdir -p -- "$reports/rows" || exit 2
reports=$(cd -P -- "$reports" && pwd) || exit 2
row_refused=()
refused=0
refuse() { row_refused[$1]=$2; refused=$((refused + 1)); say "line ${row_line[$1]} (${row_name[$1]}): $2"; }
for ((r = 0; r < rows; r++)); do
  dir="$reports/rows/${row_name[r]}"
  output=${row_output[r]}
  row_refused[r]=
  if [ -e "$output" ] && [ ! -d "$output" ]; then
    row_kind[r]=image
  else
    row_kind[r]=folder
    case ${output,,} in
      *.img | *.ima | *.vhd | *.dsk)
        [ -e "$output" ] || {
          refuse $r "image $output does not exist (make it first: mkfs.fat -C -F 16 FILE 16384)"
          continue
        } ;;
    esac
  fi
  made_before=0
  if [ -e "$dir" ] || [ -L "$dir" ]; then
    [ $replace = 1 ] || { refuse $r "$dir exists (an earlier run; --replace runs the row again)"; continue; }
    if [ -f "$dir/row.txt" ]; then
      { IFS= read -r _ && IFS= read -r _ && IFS= read -r earlier; } < "$dir/row.txt" && [ "$earlier" = "$output" ] && made_before=1
    fi
  fi
  if [ "${row_kind[r]}" = folder ] && [ -d "$output" ] && [ -n "$(find "$output" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
    if [ $replace = 0 ]; then
      refuse $r "output $output is not empty (--replace installs it again)"
      continue
    elif [ $made_before = 0 ]; then
      refuse $r "output $output is not empty and no earlier run of this row made it: not replaced (empty it yourself)"
      continue
    fi
  fi
  if [ -e "$dir" ] || [ -L "$dir" ]; then rm -rf -- "$dir" || { refuse $r "$dir cannot be removed"; continue; }; fi
  if [ "${row_kind[r]}" = folder ] && [ "$made_before" = 1 ] && [ -d "$output" ]; then
    rm -rf -- "$output" || { refuse $r "output $output cannot be emptied"; continue; }
  fi
  if [ "${row_kind[r]}" = folder ]; then
    mkdir -p -- "$output" || { refuse $r "output $output cannot be made"; continue; }
  fi
  mkdir -p -- "$dir" &&
    printf '%s\n%s\n%s\n' "${row_set[r]}" "${row_answers[r]}" "$output" > "$dir/row.txt" ||
    { refuse $r "$dir cannot be written"; continue; }
done

# ---------------------------------------------------------------------------
# The runs. parallel gets only row names (letters, digits, . _ -); each job
# reads its paths from its own row.txt.
state=$(mktemp -d "$reports/.batch.XXXXXX") || exit 2
trap 'rm -rf -- "$state"' EXIT
{
  printf '%s\n' "$setload_program"
  [ -z "$clock" ] || printf '%s\n%s\n' --clock "$clock"
  for a in "${extra[@]}"; do printf '%s\n' "$a"; done
} > "$state/command"
job_row=()
: > "$state/jobs"
for ((r = 0; r < rows; r++)); do
  [ -n "${row_refused[r]}" ] && continue
  job_row+=("$r")
  printf '%s\n' "${row_name[r]}" >> "$state/jobs"
done
joblog="$reports/joblog$rows_suffix.tsv"
rm -f -- "$joblog"
if [ ${#job_row[@]} -gt 0 ]; then
  self="$here/$(basename -- "$0")"
  parallel_options=(--joblog "$joblog" --arg-file "$state/jobs")
  [ -z "$jobs" ] || parallel_options+=(--jobs "$jobs")
  export BATCH_SELF="$self" BATCH_STATE="$state" BATCH_REPORTS="$reports"
  # shellcheck disable=SC2016 # the job's shell expands $BATCH_SELF
  parallel "${parallel_options[@]}" 'bash "$BATCH_SELF" --row {}' < /dev/null
fi

# ---------------------------------------------------------------------------
# The summary: status, files and bytes from each row's manifest (the exit
# status from the joblog when the run wrote none), seconds from the joblog.
declare -A job_seconds job_exit
if [ -f "$joblog" ]; then
  while IFS=$'\t' read -r seq _ _ runtime _ _ exitval signal _; do
    [[ $seq =~ ^[0-9]+$ ]] || continue
    r=${job_row[seq - 1]}
    job_seconds[$r]=${runtime// /}
    if [ "$signal" != 0 ]; then job_exit[$r]=$((128 + signal)); else job_exit[$r]=$exitval; fi
  done < "$joblog"
fi
summary="$reports/summary$rows_suffix.tsv"
failed=0
{
  printf 'name\tset\tstatus\tfiles\tbytes\tseconds\n'
  for ((r = 0; r < rows; r++)); do
    status=- files=- bytes=- seconds=-
    manifest="$reports/rows/${row_name[r]}/manifest.json"
    if [ -n "${row_refused[r]}" ]; then
      status=refused
    else
      seconds=${job_seconds[$r]--}
      status=${job_exit[$r]--}
      if [ -f "$manifest" ]; then
        # The manifest's top-level keys are each on a line of their own.
        m_status=$(sed -n 's/^  "status": \([0-9][0-9]*\),\{0,1\}$/\1/p' "$manifest")
        m_counts=$(sed -n 's/^  "summary": {"files": \([0-9][0-9]*\), "bytes": \([0-9][0-9]*\)},\{0,1\}$/\1 \2/p' "$manifest")
        [ -z "$m_status" ] || status=$m_status
        [ -z "$m_counts" ] || { files=${m_counts% *}; bytes=${m_counts#* }; }
      fi
    fi
    [ "$status" = 0 ] || failed=$((failed + 1))
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "${row_name[r]}" "${row_field_set[r]}" "$status" "$files" "$bytes" "$seconds"
  done
} > "$summary.tmp" && mv -f -- "$summary.tmp" "$summary"
cat -- "$summary"
if [ $failed -gt 0 ]; then
  say "$failed of $rows rows did not end with status 0 ($refused refused); reports in $reports/rows"
  exit 1
fi
if [ "$rows" = 1 ]; then say "the row ended with status 0; its report is in $reports/rows"
else say "all $rows rows ended with status 0; reports in $reports/rows"; fi
exit 0
