"""The page-size cases of page-bench.js in the runtime (dom_core_page_bench) and in headless Chromium
(page-bench.mjs), taking turns, with medians and ranges in milliseconds.
Usage: python3 page-side-by-side.py <build dir> [starts]   (5 starts unless given)"""
import os, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', '..', 'tools', 'bench'))
from side_by_side import compare  # noqa: E402

build = sys.argv[1]
compare([os.path.join(build, 'modules', 'DomCore', 'dom_core_page_bench')],
        ['node', os.path.join(here, 'page-bench.mjs')], sys.argv[2] if len(sys.argv) > 2 else 5)
