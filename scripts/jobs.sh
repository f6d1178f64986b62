# Sourced by the build scripts: sets `jobs`, the build and test parallelism,
# by cores and by memory (ASan builds of the JSON-heavy sources take over
# 1 GB per compiler). QV_JOBS overrides it.
mem_jobs=$(( $(awk '/MemAvailable/ {print $2}' /proc/meminfo) / 1600000 ))
jobs=$(nproc)
[ "$mem_jobs" -lt "$jobs" ] && jobs=$mem_jobs
[ "$jobs" -lt 1 ] && jobs=1
jobs="${QV_JOBS:-$jobs}"
