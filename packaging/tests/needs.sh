# Sourced by the packaging tests.
#   skip REASON      the test cannot apply here: exit 77, CTest's skip status
#   need TOOL...     a tool that scripts/bootstrap installs: without it the
#                    test is skipped, and under CI=true (or 1) it fails, so a
#                    green run never means less coverage
# Both print the reason as one line, which the summary of scripts/test repeats.
skip() {
  printf 'SKIPPED: %s\n' "$*"
  exit 77
}

need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null && continue
    case ${CI:-} in
      true | 1) printf 'FAILED: %s is not installed (a failure under CI=true, not a skip)\n' "$tool" >&2; exit 1 ;;
    esac
    skip "$tool is not installed"
  done
}
