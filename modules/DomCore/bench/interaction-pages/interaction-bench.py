#!/usr/bin/env python3
"""The interaction pages (interaction-pages.js) beside Chromium, through page-size-bench.py's two
drivers: one fresh process per case and side, the sides taking turns, medians and ranges of the
first frame and of the interaction's first, second and fifth frames, with the load.

usage: interaction-bench.py [page-size-bench.py's options] [case ...] (all interaction cases unless given)."""
import importlib.util, os, sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ['sheetType', 'sheetAppendRow', 'sheetFontClass', 'dashType', 'dashRemove100', 'table5kAppendRow', 'table5kRemove100',
         'table10kRemove100', 'table10kAppendRow', 'feedRemove100', 'feedText', 'svgFills100', 'svgMoveGroup', 'fontsFontClass']


def page_size_bench():
    spec = importlib.util.spec_from_file_location('page_size_bench', os.path.join(HERE, '..', 'page-size-bench.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


if __name__ == '__main__':
    bench = page_size_bench()
    bench.PAGE_SCRIPTS.append(os.path.join(HERE, 'interaction-pages.js'))
    bench.CASES = CASES
    bench.main()
