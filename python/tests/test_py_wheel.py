"""The wheel, as Python people install it: built from a clean copy of the
checkout with Debian's build tools and no network, installed into a fresh
venv that sees no system packages, it reads the samples as shw3view does,
python -m shw3 prints shw3view's lines with its exit code, and the libshw3
inside it serves the C interface. pip install of the checkout itself works
too."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ["SHW3_SOURCE_DIR"])


def clean_copy(target: Path) -> None:
    """The files of the checkout, without any build."""
    listed = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0:
        for name in listed.stdout.decode().split("\0"):
            if name and (SOURCE / name).is_file():
                (target / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, target / name)
    else:
        shutil.copytree(SOURCE, target, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build", ".git", "*.egg-info", "__pycache__"))


def run(*command, **options) -> subprocess.CompletedProcess:
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, **options)
    assert done.returncode == 0, f"{command}:\n{done.stdout}\n{done.stderr}"
    return done


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """The checkout's copy, the wheel built from it, and CMake's build folder."""
    root = tmp_path_factory.mktemp("wheel")
    source = root / "source"
    source.mkdir()
    clean_copy(source)
    env = {**os.environ, "SHW3_WHEEL_BUILD_DIR": str(root / "cmake"), "CMAKE_BUILD_PARALLEL_LEVEL": "4",
           "PIP_NO_INDEX": "1"}
    run(sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", root / "dist", source, env=env,
        timeout=900)
    [wheel] = (root / "dist").glob("shw3-*.whl")
    return source, wheel, env


def isolated_env() -> dict[str, str]:
    """No path to the build tree's package, no filter named."""
    return {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "SHW3_FILTER", "PYTHONHOME")}


def test_wheel_in_a_fresh_venv(built, tmp_path, samples, view_lines):
    source, wheel, _ = built
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", venv)
    assert "include-system-site-packages = false" in (venv / "pyvenv.cfg").read_text()
    run(venv / "bin" / "pip", "install", "--no-index", "--no-deps", wheel, env=isolated_env())
    python = venv / "bin" / "python"
    files = [str(samples / name) for name in ("deck.shw", "plain.shw", "graphic.shw")]
    script = f"""
import ctypes, json, shw3, sys
print(json.dumps({{"file": shw3.__file__, "version": shw3.__version__, "filter": shw3._shw3._filter_path(),
                  "docs": [shw3.read(f).to_dict() for f in {files!r}]}}))
lib = ctypes.CDLL(shw3.c_library_path())
lib.shw3_document_json.restype = ctypes.c_char_p
f, doc = ctypes.c_void_p(), ctypes.c_void_p()
assert lib.shw3_filter_load(None, ctypes.byref(f)) == 0
assert lib.shw3_document_open_path(f, {files[0]!r}.encode(), 0, ctypes.byref(doc)) == 0
print(lib.shw3_document_json(doc, None).decode())
"""
    done = run(python, "-c", script, cwd=tmp_path, env=isolated_env())
    first, c_json = done.stdout.splitlines()
    got = json.loads(first)
    package = venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages" / "shw3"
    assert Path(got["file"]).parent == package
    assert Path(got["filter"]).parent == package, "the filter inside the package"
    assert got["version"] == (SOURCE / "CMakeLists.txt").read_text().split("project(shw3 VERSION ")[1].split()[0]
    expected = view_lines(files)
    assert [{"file": f, **d} for f, d in zip(files, got["docs"])] == [json.loads(line) for line in expected]
    assert json.loads(c_json) == got["docs"][0], "libshw3 of the wheel reads as the module does"

    # python -m shw3 is shw3view --json: the same bytes, the same exit code.
    folder = [str(samples), str(samples / "missing.shw")]
    module = subprocess.run([python, "-m", "shw3", *folder], capture_output=True, cwd=tmp_path, env=isolated_env())
    view = subprocess.run([os.environ["SHW3VIEW"], "--json", *folder], capture_output=True)
    assert module.returncode == view.returncode == 1
    assert module.stdout == view.stdout


def test_pip_install_of_the_checkout(built, tmp_path, samples):
    source, _, env = built
    venv = tmp_path / "venv"
    # The build tools are Debian's: the venv sees the system's packages.
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    run(venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", source,
        env={**isolated_env(), **{k: env[k] for k in ("SHW3_WHEEL_BUILD_DIR", "CMAKE_BUILD_PARALLEL_LEVEL")}},
        timeout=900)
    done = run(venv / "bin" / "python", "-c",
               f"import shw3; print(shw3.__file__); print(len(shw3.read({str(samples / 'deck.shw')!r}).notes))",
               cwd=tmp_path, env=isolated_env())
    package, notes = done.stdout.splitlines()
    assert Path(package).is_relative_to(venv) and notes == "5"
