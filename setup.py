# SPDX-License-Identifier: BSD-2-Clause
"""The Python package sornel: python/sornel/ and the compiled part
sornel._sornel, which carries the coder (src/, but not the program) compiled
in, so that the package needs no libsornel at run time. Written against the
limited API of Python 3.8: one wheel, tagged cp38-abi3, installs into every
CPython from 3.8 on. The version is the library's, from include/sornel.h."""

import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)


def version():
    with open(os.path.join("include", "sornel.h")) as header:
        parts = dict(re.findall(r"^#define SORNEL_VERSION_(MAJOR|MINOR|PATCH) (\d+)$", header.read(), re.M))
    return "%s.%s.%s" % (parts["MAJOR"], parts["MINOR"], parts["PATCH"])


# The coder's sources, as CMakeLists.txt lists them in SORNEL_CODER_SOURCES.
with open("CMakeLists.txt") as cmake:
    listed = re.search(r"set\(SORNEL_CODER_SOURCES\s+(.*?)\)", cmake.read(), re.S).group(1).split()
CODER_SOURCES = [path for path in listed if path.endswith(".cpp")]

# The coder builds as the project builds it: C++17, neither exceptions nor
# run-time types, so that it needs nothing of the C++ runtime and the module
# links with the C compiler; its names hidden inside the module.
CODER_FLAGS = ["-std=c++17", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
               "-O2", "-DNDEBUG"]
MODULE_FLAGS = ["-std=c11", "-fvisibility=hidden"]


class BuildWithCoder(build_ext):
    """Compiles the coder's C++ files with the C++ flags and the module's C
    files with the C flags, then links them into one module."""

    def build_extension(self, ext):
        compiler = self.compiler
        original = compiler._compile

        def compile_one(obj, src, ext_, cc_args, extra_postargs, pp_opts):
            flags = CODER_FLAGS if src.endswith(".cpp") else MODULE_FLAGS
            return original(obj, src, ext_, cc_args, list(extra_postargs) + flags, pp_opts)

        compiler._compile = compile_one
        try:
            super().build_extension(ext)
        finally:
            compiler._compile = original


# Built outside the CMake build folder `build`.
for folder in ("build-python",):
    os.makedirs(folder, exist_ok=True)

with open(os.path.join("python", "README.md")) as readme:
    long_description = readme.read()

setup(
    name="sornel",
    version=version(),
    description="Small texts compressed in memory into the files of the sornel program",
    long_description=long_description,
    long_description_content_type="text/markdown",
    license="BSD-2-Clause",
    classifiers=[
        "License :: OSI Approved :: BSD License",
        "Programming Language :: C",
        "Programming Language :: Python :: 3",
        "Programming Language :: Python :: Implementation :: CPython",
        "Topic :: System :: Archiving :: Compression",
    ],
    python_requires=">=3.8",
    packages=["sornel"],
    package_dir={"sornel": os.path.join("python", "sornel")},
    package_data={"sornel": ["_sornel.pyi", "py.typed"]},
    zip_safe=False,
    ext_modules=[
        Extension(
            "sornel._sornel",
            sources=[os.path.join("python", "sornelmodule.c"), os.path.join("python", "byte_view_layout.c")]
            + CODER_SOURCES,
            include_dirs=["include", "src", "python"],
            extra_link_args=["-Wl,--exclude-libs,ALL", "-Wl,--as-needed", "-pthread"],
            py_limited_api=True,
        )
    ],
    cmdclass={"build_ext": BuildWithCoder},
    options={
        "bdist_wheel": {"py_limited_api": "cp38"},
        "build": {"build_base": "build-python"},
        "egg_info": {"egg_base": "build-python"},
    },
)
