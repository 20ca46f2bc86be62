# Sourced by the shell tests that read what a program wrote, which in the Windows build ends its
# lines with CR LF and joins the folders of a path with backslashes.

# unix_text <file>: the file's text without CRs and with / for every \, on standard output.
unix_text() { tr -d '\r' <"$1" | tr '\\' /; }
