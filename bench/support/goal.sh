# A figure beside its goal, for shell benchmarks, printed as goal.h prints it: the line, then
# "  (note; goal >= 0.9)" and a plain "  MISS" when the figure misses. Source it, then:
#   print_goal LINE FIGURE BOUND LIMIT [UNIT [NOTE]]
# BOUND is one of <= < >= >, or "within" with LIMIT written LOW-HIGH. An empty or non-numeric
# FIGURE (a failed run) misses.
print_goal() {
    awk -v line="$1" -v figure="$2" -v bound="$3" -v limit="$4" -v unit="${5:-}" \
        -v note="${6:-}" 'BEGIN {
        valid = figure ~ /^-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$/
        f = figure + 0
        if (bound == "within") {
            split(limit, range, "-")
            met = valid && f >= range[1] + 0 && f <= range[2] + 0
            goal = "goal " limit unit
        } else {
            l = limit + 0
            if (bound == "<=") met = valid && f <= l
            else if (bound == "<") met = valid && f < l
            else if (bound == ">=") met = valid && f >= l
            else if (bound == ">") met = valid && f > l
            else { print "print_goal: unknown bound " bound > "/dev/stderr"; exit 2 }
            goal = "goal " bound " " limit unit
        }
        printf "%s  (%s%s)%s\n", line, note == "" ? "" : note "; ", goal, met ? "" : "  MISS"
    }'
}
