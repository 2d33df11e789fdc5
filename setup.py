"""The extension of the ombrelo package, built by CMake (the module target alone) with the
interpreter that runs pip, and copied into the package."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class cmake_build_ext(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DOMBRELO_BUILD_TESTS=OFF", "-DOMBRELO_ALLOCATOR=system",
                        "-DPython_EXECUTABLE=" + sys.executable],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_ombrelo", "-j", jobs], check=True)
        built = os.path.join(build, "python", "ombrelo", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("ombrelo._ombrelo", sources=[])],
      cmdclass={"build_ext": cmake_build_ext})
