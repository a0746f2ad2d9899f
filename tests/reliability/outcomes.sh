# The shell tests' part of the reliability report. Source it, then:
#   outcomes_begin RESULTS SUITE AREA   the suite's file, marked with the run
#   outcome_plan CASE...                every case, in the order they run
#   outcome_case CASE                   the case now being checked
#   outcome_saw TEXT                    what was checked and found
#   outcome_ok                          the case went as required
#   outcome_skip REASON                 the case cannot run here
# A failure (e2e_fail, or a command failing under set -e) writes the case
# open at that moment as failed, with the reason; cases never reached stay
# planned, which the report shows as not run.
OUTCOMES_TSV=
OUTCOMES_AREA=
OUTCOME_CASE=
OUTCOME_SEEN=

# One table cell: no tabs or line breaks, pipes escaped, temporary paths
# shortened to their last part.
outcome_cell() {
  local text=${1//$'\t'/ }
  text=${text//$'\n'/ }
  text=${text//|/\\|}
  sed -E 's#(^|[^[:alnum:]_.])/([^[:space:]/」"]+/)+([^[:space:]/」"]+)#\1…/\3#g' <<<"$text"
}

outcome_row() {
  local case=$1 outcome=$2 verdict=$3 detail=${4:-}
  printf '%s\t%s\t%s\t%s\t%s\n' "$OUTCOMES_AREA" "$(outcome_cell "$case")" "$(outcome_cell "$outcome")" \
    "$verdict" "$(outcome_cell "$detail")" >>"$OUTCOMES_TSV"
}

outcomes_begin() {
  local results=$1 suite=$2
  OUTCOMES_AREA=$3
  OUTCOMES_TSV=$results/$suite.tsv
  [ -f "$results/run" ] || { echo "no run file in $results: run the tests through CTest" >&2; exit 1; }
  printf 'run\t%s\n' "$(cut -f2 "$results/run")" >"$OUTCOMES_TSV"
  set -E
  trap 'outcome_command_failed "$BASH_COMMAND"' ERR
}

outcome_plan() {
  local case
  for case in "$@"; do outcome_row "$case" "" planned; done
}

outcome_case() {
  OUTCOME_CASE=$1
  OUTCOME_SEEN=
  outcome_row "$OUTCOME_CASE" "" started
}

outcome_saw() { OUTCOME_SEEN=${OUTCOME_SEEN:+$OUTCOME_SEEN; }$1; }

outcome_close() {
  outcome_row "$OUTCOME_CASE" "$OUTCOME_SEEN" "$@"
  OUTCOME_CASE=
}

outcome_ok() { outcome_close ok; }
outcome_skip() { outcome_close skipped "$1"; }

# Whether the last row written, maybe by a subshell, already failed the open case.
outcome_already_failed() {
  [ "$(tail -n 1 "$OUTCOMES_TSV" | cut -f2,4)" = "$(outcome_cell "$OUTCOME_CASE")"$'\t'FAILED ]
}

outcome_failed() {
  [ -n "$OUTCOMES_TSV" ] || return 0
  [ -n "$OUTCOME_CASE" ] || OUTCOME_CASE="the test's own steps, outside its cases"
  outcome_already_failed || outcome_row "$OUTCOME_CASE" "$OUTCOME_SEEN" FAILED "$1"
  OUTCOME_CASE=
}

# Only this shell's own failures: a command substitution's end is its caller's to judge.
outcome_command_failed() {
  [ "$BASHPID" = "$$" ] || return 0
  outcome_failed "command failed: $1"
}

# From the EXIT trap: a case still open is one the script stopped inside.
outcomes_end() {
  [ -n "$OUTCOMES_TSV" ] && [ -n "$OUTCOME_CASE" ] || return 0
  outcome_failed "the test stopped during this case"
}
