#!/usr/bin/env python3
"""Runs a command on a terminal of its own (a pseudo-terminal), as a person at
an SSH prompt would: what the command writes comes out on standard output,
and what comes in on standard input is typed into its terminal (a byte 0x03
is Ctrl-C, as the terminal's line discipline takes it). Ends with the
command's exit status.

Usage: pty_session.py COMMAND [ARG...]
"""
import os
import pty
import select
import sys


def main():
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    stdin_open = True
    while True:
        watched = [master] + ([sys.stdin.fileno()] if stdin_open else [])
        ready, _, _ = select.select(watched, [], [])
        if master in ready:
            try:
                data = os.read(master, 4096)
            except OSError:  # the command's side has closed
                data = b""
            if not data:
                break
            os.write(sys.stdout.fileno(), data)
        if stdin_open and sys.stdin.fileno() in ready:
            data = os.read(sys.stdin.fileno(), 4096)
            if data:
                os.write(master, data)
            else:
                stdin_open = False
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1)


main()
