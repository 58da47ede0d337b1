#!/usr/bin/env python3
"""The blind pages (blind-pages.js: a shop's product grid, a game's inventory screen, a chat thread, a
kanban board, a documentation page, a leaderboard) beside Chromium, through page-size-bench.py's two
drivers: one fresh process per case and side, the sides taking turns, medians and ranges of the
first frame and of the interaction's first, second and fifth frames, with the load.

usage: blind-bench.py [page-size-bench.py's options] [case ...] (all blind cases unless given).
With TOVARIN_BENCH_COUNTERS=1 the runtime also counts what the first interaction frame restyled,
laid out, painted and wrote (medians printed after the timings; take timings from runs without it).
The runtime's realm has editable text controls (`InputEvent` among them), as a published game's has."""
import importlib.util, os, sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ['shopFilter', 'shopSearchKey', 'shopAddToCart', 'inventoryTab', 'inventoryDrag', 'inventoryHover',
         'chatAppend', 'chatEdit', 'chatCollapse', 'kanbanMove', 'kanbanScroll', 'kanbanRelabel',
         'docsDarkTheme', 'docsDetailsOpen', 'docsTocHighlight', 'boardSort', 'boardScores', 'boardInsertRank10']


def interaction_bench():
    location = importlib.util.spec_from_file_location('interaction_bench', os.path.join(HERE, 'interaction-bench.py'))
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


if __name__ == '__main__':
    os.environ.setdefault('TOVARIN_BENCH_TEXT_CONTROLS', '1')
    interaction_bench().run(os.path.join(HERE, 'blind-pages.js'), CASES)
