"""setup.py: the build of the shw3 wheel. CMake builds the extension, the
filter library and libshw3 from this checkout; they are copied into the
package beside its Python files, so that the installed package finds the
filter relative to itself and depends on nothing outside it.

    SHW3_WHEEL_BUILD_DIR   CMake's build folder (default: under setuptools'
                           temporary folder); kept between builds
    CMAKE_BUILD_PARALLEL_LEVEL   jobs of the build (default: the cores)
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    found = re.search(r"project\(shw3 VERSION (\d+\.\d+\.\d+)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("CMakeLists.txt names no version")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the one extension with CMake, with the two libraries beside it."""

    def build_extension(self, ext: Extension) -> None:
        build = Path(os.environ.get("SHW3_WHEEL_BUILD_DIR") or Path(self.build_temp).resolve() / "cmake")
        cmake = shutil.which("cmake") or "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}", "-DSHW3_TESTS=OFF", "-DSHW3_BENCHMARKS=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        if not (build / "CMakeCache.txt").exists():
            subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", str(build), "--target", "_shw3", "vs_shw3", "shw3", "-j", jobs], check=True)

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        package = target.parent
        package.mkdir(parents=True, exist_ok=True)
        [module] = (build / "python" / "shw3").glob("_shw3*.so")
        shutil.copyfile(module, target)
        shutil.copyfile(build / "filters" / "shw3" / "libvs_shw3.so", package / "libvs_shw3.so")
        # libshw3 under its soname, the name programs load it by.
        library = next(p for p in (build / "host" / "capi").glob("libshw3.so.*") if p.name.count(".") == 3)
        shutil.copyfile(library, package / library.name)
        (package / "_location.py").write_text(
            "# Where the filter library is: beside this file, in the package.\n"
            'FILTER = "libvs_shw3.so"\n'
            f'LIBSHW3 = "{library.name}"\n')


setup(
    version=project_version(),
    packages=["shw3"],
    package_dir={"shw3": "python/shw3"},
    package_data={"shw3": ["py.typed", "__init__.pyi"]},
    ext_modules=[Extension("shw3._shw3", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
