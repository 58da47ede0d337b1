#!/usr/bin/env python3
"""The interaction pages (interaction-pages.js) beside Chromium, through page-size-bench.py's two
drivers: one fresh process per case and side, the sides taking turns, medians and ranges of the
first frame and of the interaction's first, second and fifth frames, with the load.

usage: interaction-bench.py [page-size-bench.py's options] [case ...] (all interaction cases unless given).
With TOVARIN_BENCH_COUNTERS=1 the runtime also counts what the first interaction frame restyled,
laid out, painted and wrote (medians printed after the timings; take timings from runs without it)."""
import importlib.util, os, sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ['sheetType', 'sheetFocusCell', 'sheetAppendRow', 'sheetFontClass', 'sheetScroll', 'dashType', 'dashScroll', 'dashRemove100',
         'dashAppendCard', 'table5kAppendRow', 'table5kInsertRow', 'table5kRemove100', 'tablePage5kRemove100', 'table10kRemove100', 'table10kAppendRow',
         'feedRemove100', 'feedText', 'feedAppendItem', 'svgFills100', 'svgMoveGroup', 'fontsFontClass',
         'rulesSheetInOut', 'rulesClass50k', 'rulesClassSheetInOut', 'rulesLayerSheetInOut', 'rulesClassLayerSheetInOut', 'formToggleBox', 'formToggleTint',
         'formFieldsetDisable', 'shadowAddComponent']


def page_size_bench():
    location = importlib.util.spec_from_file_location('page_size_bench', os.path.join(HERE, '..', 'page-size-bench.py'))
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def run(script, cases):
    """Times `cases` of the page script `script` on both sides and prints the counters' medians."""
    bench = page_size_bench()
    bench.PAGE_SCRIPTS.append(script)
    bench.CASES = cases
    results = bench.main()
    counted = sorted({(case, key) for case, side, key in results if key.startswith('counter.')})
    if counted:
        print(f"{'page':18} {'counter over the first interaction frame':44} {'median [range]':>24}")
        for case, key in counted:
            values = [v for (c, side, k), vs in results.items() if c == case and k == key and side != 'Chromium' for v in vs]
            print(f'{case:18} {key[len("counter."):]:44} {bench.fmt(values):>24}')


if __name__ == '__main__':
    run(os.path.join(HERE, 'interaction-pages.js'), CASES)
