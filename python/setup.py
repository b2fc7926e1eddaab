"""Builds the extension with the project's CMake build (needs cmake, ninja,
a C++20 compiler and pybind11; no network), for the interpreter running
this: from python/, `pip install --no-build-isolation --no-index .`."""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


class cmake_build(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DKRALOPAK_TESTS=OFF", "-DKRALOPAK_PYTHON=ON",
                        "-DKRALOPAK_PYTHON_EXECUTABLE=" + sys.executable,
                        "-Dpybind11_DIR=" + pybind11.get_cmake_dir()], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kralopak_python",
                        "-j", os.environ.get("KRALOPAK_JOBS", "4")], check=True)
        built = next((build / "python" / "kralopak").glob("_native*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("kralopak._native", sources=[])], cmdclass={"build_ext": cmake_build})
