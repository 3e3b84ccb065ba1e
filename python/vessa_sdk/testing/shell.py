"""The few commands `exec_vm` understands, run against the VM's file tree.

Nothing is ever run on the host: every other program exits 127 with
"command not found".
"""

from __future__ import annotations

from dataclasses import dataclass

from .files import FileTree, FsError, normalize

__all__ = ["ExecResult", "HOME", "run"]

HOME = "/root"


@dataclass(frozen=True)
class ExecResult:
    exit_code: int
    stdout: str = ""
    stderr: str = ""


def _echo(args: list[str], cwd: str, files: FileTree) -> ExecResult:
    newline = True
    if args and args[0] == "-n":
        newline, args = False, args[1:]
    return ExecResult(0, " ".join(args) + ("\n" if newline else ""))


def _pwd(args: list[str], cwd: str, files: FileTree) -> ExecResult:
    return ExecResult(0, cwd + "\n")


def _cat(args: list[str], cwd: str, files: FileTree) -> ExecResult:
    out, err, code = [], [], 0
    for arg in args:
        try:
            out.append(files.read(normalize(arg, cwd)))
        except FsError as e:
            reason = "Is a directory" if e.kind == "is_dir" else "No such file or directory"
            err.append(f"cat: {arg}: {reason}\n")
            code = 1
    return ExecResult(code, "".join(out), "".join(err))


def _ls(args: list[str], cwd: str, files: FileTree) -> ExecResult:
    show_all = "-a" in args
    paths = [a for a in args if not a.startswith("-")] or ["."]
    out, err, code = [], [], 0
    for arg in paths:
        path = normalize(arg, cwd)
        try:
            if files.is_dir(path):
                names = [e.name for e in files.list(path)]
                if show_all:
                    names = [".", ".."] + names
                names = [n for n in names if show_all or not n.startswith(".")]
                if len(paths) > 1:
                    out.append(f"{arg}:\n")
                out.extend(n + "\n" for n in names)
            else:
                files.read(path)
                out.append(arg + "\n")
        except FsError:
            err.append(f"ls: cannot access '{arg}': No such file or directory\n")
            code = 2
    return ExecResult(code, "".join(out), "".join(err))


def _true(args: list[str], cwd: str, files: FileTree) -> ExecResult:
    return ExecResult(0)


def _false(args: list[str], cwd: str, files: FileTree) -> ExecResult:
    return ExecResult(1)


_BUILTINS = {"echo": _echo, "pwd": _pwd, "cat": _cat, "ls": _ls, "true": _true, "false": _false}


def run(command: list[str], working_dir: str | None, files: FileTree) -> ExecResult:
    if not command:
        return ExecResult(127, "", "exec: no command given\n")
    try:
        cwd = normalize(working_dir, HOME) if working_dir else HOME
    except FsError as e:
        return ExecResult(1, "", f"exec: {e}\n")
    if not files.is_dir(cwd):
        return ExecResult(1, "", f"exec: {working_dir}: No such file or directory\n")
    program = command[0].rsplit("/", 1)[-1]
    builtin = _BUILTINS.get(program)
    if builtin is None:
        return ExecResult(127, "", f"{command[0]}: command not found\n")
    return builtin(command[1:], cwd, files)
