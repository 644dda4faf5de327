#!/bin/sh
# Writes a program's man page from its template and the program's own --help: the synopsis, and
# one section for each heading of the help (commands, options, exit codes), so page and help agree.
# The program comes last, after the emulator that runs it in a cross-build.
# usage: from-help.sh <template> <page> [emulator...] <program>
set -eu
template=$1 page=$2
shift 2
"$@" --help | awk -v template="$template" '
  # Roff text: backslashes and hyphens escaped, no control character at the start of a line.
  function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (substr(text, 1, 1) == "." || substr(text, 1, 1) == "\047") text = "\\&" text
    return text
  }
  # A syntax such as "select N [--serial S]": the first word and the options in bold, the
  # placeholders in italics, the brackets as they are.
  function syntax(text,    words, n, i, word, opening, closing, font, out) {
    n = split(text, words, " ")
    out = ""
    for (i = 1; i <= n; i++) {
      word = words[i]
      opening = closing = ""
      if (match(word, /^[[<]+/)) { opening = substr(word, 1, RLENGTH); word = substr(word, RLENGTH + 1) }
      if (match(word, /[]>]+$/)) { closing = substr(word, RSTART); word = substr(word, 1, RSTART - 1) }
      gsub(/</, "", opening); gsub(/>/, "", closing)
      font = (i == 1 || word ~ /^-/) ? "\\fB" : "\\fI"
      out = out (i > 1 ? " " : "") opening font roff(word) "\\fR" closing
    }
    return out
  }
  # An entry is its syntax, then its description: after two or more spaces on the same line, or
  # from the column where the entry goes on in deeper indented lines.
  function flush(    entry, description) {
    if (pending == "") return
    if (continued == "") {
      description = pending
      sub(/.*[^ ]  +/, "", description)
      entry = substr(pending, 1, length(pending) - length(description))
    } else if (length(pending) > column && substr(pending, column, 1) == " " && substr(pending, column + 1, 1) != " ") {
      entry = substr(pending, 1, column)
      description = substr(pending, column + 1) " " continued
    } else {
      entry = pending
      description = continued
    }
    gsub(/^ +| +$/, "", entry)
    gsub(/ +/, " ", entry)
    gsub(/^ +| +$/, "", description)
    sections = sections ".TP\n" syntax(entry) "\n" roff(description) "\n"
    pending = continued = ""
  }
  /^   +[^ ]/ && pending != "" {
    match($0, /^ +/)
    column = RLENGTH
    continued = continued (continued == "" ? "" : " ") substr($0, RLENGTH + 1)
    next
  }
  { flush() }
  /^Usage: / { synopsis = syntax(substr($0, 8)); next }
  /^[A-Z][A-Za-z ]*:$/ {
    heading = toupper(substr($0, 1, length($0) - 1))
    if (heading == "EXIT CODES") heading = "EXIT STATUS"
    sections = sections ".SH " heading "\n"
    next
  }
  /^  [^ ]/ { pending = $0 }
  END {
    flush()
    if (synopsis == "" || sections == "") { print "from-help.sh: the help has no usage line or no entries" > "/dev/stderr"; exit 1 }
    while ((getline line < template) > 0) {
      if (line == "%SYNOPSIS%") print synopsis
      else if (line == "%SECTIONS%") printf "%s", sections
      else print line
    }
  }
' > "$page"
