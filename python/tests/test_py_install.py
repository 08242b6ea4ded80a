"""The installed package: cmake --install puts it where the prefix's Python
looks, and it finds the installed filter from there."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path


def test_installed_package_reads_with_the_installed_filter(tmp_path, samples):
    prefix = tmp_path / "prefix"
    done = subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["SHW3_BUILD_DIR"], "--prefix", str(prefix)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    site = prefix / os.environ["SHW3_PYTHON_INSTALL_DIR"]
    for name in ("__init__.py", "__init__.pyi", "py.typed", "_errors.py", "_location.py"):
        assert (site / "shw3" / name).is_file(), name
    env = {k: v for k, v in os.environ.items() if k not in ("SHW3_FILTER", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    script = ("import shw3, sys; print(shw3.__file__); print(shw3._shw3._filter_path()); "
              f"print(len(shw3.read({str(samples / 'deck.shw')!r}).notes)); print(shw3.c_library_path())")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    package, filter_path, notes, library = done.stdout.split("\n")[:4]
    assert package.startswith(str(site))
    assert filter_path.startswith(str(prefix)) and os.path.isfile(filter_path)
    assert notes == "5"
    assert library.startswith(str(prefix)) and os.path.isfile(library), "the installed libshw3"


def test_type_hints_name_the_whole_package():
    """The stub declares every public name of the package, and each class's
    public attributes, so type checkers see what the module has."""
    import ast

    import shw3

    stub = ast.parse((Path(shw3.__file__).parent / "__init__.pyi").read_text())
    declared = {n.name: n for n in stub.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    declared.update({t.id: n for n in stub.body if isinstance(n, ast.Assign) for t in n.targets})
    assert set(shw3.__all__) <= set(declared)
    for name in ("Document", "Section", "Object"):
        members = {n.name for n in declared[name].body if isinstance(n, ast.FunctionDef)}
        public = {m for m in dir(getattr(shw3, name)) if not m.startswith("_")}
        assert public == members, name
