#!/usr/bin/env bash
# The sectors' check codes: ns a sector of each EDC and ECC variant this
# CPU runs, separately and together, and the chosen pair as a sector is
# rebuilt, against the portable reference.
# Usage: bench/check_codes.sh
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup check_codes check_codes_bench
"$root/build-bench/tests/check_codes_bench"
