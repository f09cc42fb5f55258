# SPDX-License-Identifier: BSD-2-Clause
"""The package built from this folder (pip install ./python) is the one the
top folder's setup.py builds: that file is run, from the top folder."""

import os
import runpy

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "setup.py"), run_name="__main__")
