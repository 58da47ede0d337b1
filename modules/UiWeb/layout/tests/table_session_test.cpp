// Tables kept in a session while rows are inserted and removed and texts change, the records
// renumbered as the DOM numbers them: every step gives the boxes and edges a whole layout of the
// same tables gives, and a row added or removed lays out what it reaches, not the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test::table_session {
namespace {

constexpr int kTable = 1, kRowGroup = 3, kHeader = 4, kFooter = 5, kRow = 6, kCell = 7, kCaption = 8;

struct CellShape {
    int id;
    int characters;
    int colspan = 1;
    int rowspan = 1;
    int align = 1;      // 0 baseline, 1 top, 2 middle, 3 bottom
    double height = -1; // negative for auto
    double width = -1;
    int border = 0;    // px; 0 for one that follows from its id
    bool bare = false; // a plain block in its row, which wraps it in an anonymous cell
};

struct RowShape {
    int id;
    std::vector<CellShape> cells;
    bool bare = false; // its cells straight under the group, which wraps them in an anonymous row
};

struct GroupShape {
    int id;
    int role; // a row group's, or 0 for rows straight under the table
    std::vector<RowShape> rows;
};

// A page of a paragraph, a table and a paragraph after it. Every box has a key that stays its own
// across builds (twice its part's id, and one more for the part's text), as the DOM keeps an
// element's identity while the records are numbered anew.
struct TablePage {
    bool collapse = false;
    bool fixed = false;
    double tableWidth = -1; // negative for auto
    double spacing = 2;
    int caption = 0; // the caption's characters; 0 for none
    bool captionBottom = false;
    int before = 30;
    std::vector<GroupShape> groups;

    LayoutTables build(std::vector<int>& keys) const {
        LayoutTables t;
        keys.clear();
        const auto add = [&](int parent, int key) {
            keys.push_back(key);
            return t.add(parent);
        };
        const auto text = [&](int parent, int key, int characters) {
            keys.push_back(key);
            return t.addText(parent, characters);
        };
        const int root = add(-1, -2);
        const int first = add(root, -4);
        text(first, -3, before);
        const int table = add(root, -6);
        t.set(table, slot::tableRole, kTable);
        t.set(table, slot::borderCollapse, collapse ? 1 : 0);
        t.set(table, slot::borderSpacingX, spacing);
        t.set(table, slot::borderSpacingY, spacing);
        t.border(table, collapse ? 3 : 1);
        if (fixed)
            t.set(table, slot::tableLayoutFixed, 1);
        if (tableWidth >= 0)
            t.length(table, slot::width, tableWidth);
        if (caption > 0) {
            const int node = add(table, -8);
            t.set(node, slot::tableRole, kCaption);
            if (captionBottom)
                t.set(node, slot::captionSideBottom, 1);
            text(node, -7, caption);
        }
        for (const GroupShape& group : groups) {
            int parent = table;
            if (group.role != 0) {
                parent = add(table, 2 * group.id);
                t.set(parent, slot::tableRole, group.role);
            }
            for (const RowShape& row : group.rows) {
                int r = parent;
                if (!row.bare) {
                    r = add(parent, 2 * row.id);
                    t.set(r, slot::tableRole, kRow);
                }
                for (const CellShape& cell : row.cells) {
                    const int c = add(r, 2 * cell.id);
                    if (!cell.bare)
                        t.set(c, slot::tableRole, kCell);
                    t.set(c, slot::colspan, cell.colspan);
                    t.set(c, slot::rowspan, cell.rowspan);
                    t.set(c, slot::verticalAlign, cell.align);
                    t.edges4(c, slot::paddingTop, 2);
                    t.border(c, cell.border > 0 ? cell.border : 1 + cell.id % 3);
                    if (cell.height >= 0)
                        t.length(c, slot::height, cell.height);
                    if (cell.width >= 0)
                        t.length(c, slot::width, cell.width);
                    text(c, 2 * cell.id + 1, cell.characters);
                }
            }
        }
        const int after = add(root, -10);
        text(after, -9, 20);
        return t;
    }
};

// Each record's index in the last build (negative for a new box), and the texts that are new or
// measure otherwise.
struct Renumbering {
    std::vector<int64_t> previous;
    std::vector<uint32_t> remeasured;
};

Renumbering renumbering(const std::vector<int>& before, const LayoutTables& old, const std::vector<int>& now,
                        const LayoutTables& built) {
    std::map<int, int64_t> was;
    for (size_t i = 0; i < before.size(); ++i)
        was[before[i]] = static_cast<int64_t>(i);
    Renumbering out;
    for (size_t i = 0; i < now.size(); ++i) {
        const auto found = was.find(now[i]);
        const int64_t from = found == was.end() ? -1 : found->second;
        out.previous.push_back(from);
        const int characters = i < built.text.characters.size() ? built.text.characters[i] : 0;
        if (characters == 0)
            continue;
        const int oldCharacters = from >= 0 && static_cast<size_t>(from) < old.text.characters.size()
                                      ? old.text.characters[from]
                                      : -1;
        if (oldCharacters != characters)
            out.remeasured.push_back(static_cast<uint32_t>(i));
    }
    return out;
}

using SessionPtr = std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession*)>;

// The page in its session, taken through changes.
struct KeptPage {
    TablePage page;
    SessionPtr session{taffy_c_session_new(), taffy_c_session_free};
    std::vector<int> keys;
    LayoutTables last;
    double width = 600;

    uint64_t whole = 0; // boxes the last whole layout laid out
    uint64_t wholeColumnReads = 0; // cells the last whole layout read into its columns
    uint64_t columnReads = 0;      // cells the last step read into its columns

    explicit KeptPage(TablePage start, double viewport = 600) : page(std::move(start)), width(viewport) {
        last = page.build(keys);
        EXPECT_EQ(last.computeIn(session.get(), nullptr, nullptr, width, 400), 0);
        whole = taffy_c_session_laid_out_boxes(session.get());
    }

    // Applies the change, lays the page out in the session and beside it from scratch, and
    // compares every box and edge; returns the boxes the session laid out.
    uint64_t step(const std::string& what, const std::function<void(TablePage&)>& change) {
        change(page);
        std::vector<int> now;
        LayoutTables kept = page.build(now);
        const Renumbering lists = renumbering(keys, last, now, kept);
        const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
        const uint64_t readsBefore = taffy_c_session_column_cells_read(session.get());
        EXPECT_EQ(kept.computeIn(session.get(), &lists.remeasured, &lists.previous, width, 400), 0) << what;
        const uint64_t laidOut = taffy_c_session_laid_out_boxes(session.get()) - start;
        columnReads = taffy_c_session_column_cells_read(session.get()) - readsBefore;
        std::vector<int> freshKeys;
        LayoutTables fresh = page.build(freshKeys);
        EXPECT_EQ(fresh.compute(width, 400), 0) << what;
        {
            SessionPtr once{taffy_c_session_new(), taffy_c_session_free};
            LayoutTables counted = page.build(freshKeys);
            EXPECT_EQ(counted.computeIn(once.get(), nullptr, nullptr, width, 400), 0) << what;
            whole = taffy_c_session_laid_out_boxes(once.get());
            wholeColumnReads = taffy_c_session_column_cells_read(once.get());
        }
        EXPECT_EQ(kept.boxes.size(), fresh.boxes.size()) << what;
        for (size_t i = 0; i < fresh.boxes.size() && i < kept.boxes.size(); ++i) {
            if (kept.boxes[i] != fresh.boxes[i]) {
                ADD_FAILURE() << what << ": box " << i / TAFFY_LAYOUT_BOX_STRIDE << " slot "
                              << i % TAFFY_LAYOUT_BOX_STRIDE << " is " << kept.boxes[i]
                              << ", a whole layout gives " << fresh.boxes[i];
                break;
            }
        }
        EXPECT_EQ(kept.edges.size(), fresh.edges.size()) << what;
        for (size_t i = 0; i < fresh.edges.size() && i < kept.edges.size(); ++i) {
            const TableEdge &a = kept.edges[i], &b = fresh.edges[i];
            if (!(a.table == b.table && a.source == b.source && a.side == b.side && a.x == b.x &&
                  a.y == b.y && a.width == b.width && a.height == b.height)) {
                ADD_FAILURE() << what << ": edge " << i << " (" << a.source << ", side " << a.side
                              << ") differs from (" << b.source << ", side " << b.side << ")";
                break;
            }
        }
        keys = std::move(now);
        last = std::move(kept);
        return laidOut;
    }
};

int nextId = 1000;

RowShape plainRow(int columns, int characters, double height = -1, double width = -1) {
    RowShape row{nextId++, {}};
    for (int c = 0; c < columns; ++c) {
        CellShape cell{nextId++, characters + c % 2};
        cell.border = 1 + c % 3;
        cell.align = c % 4;
        cell.height = c == 1 ? height : -1;
        cell.width = c == 2 ? width : -1;
        row.cells.push_back(cell);
    }
    return row;
}

// A table of `rows` rows of four columns whose widths its header sets (the widest texts, a cell
// of a fixed width), in a row group or straight under the table.
TablePage boundedTable(int rows, bool collapse, bool fixed, bool grouped, bool sized) {
    TablePage page;
    page.collapse = collapse;
    page.fixed = fixed;
    if (fixed)
        page.tableWidth = 500;
    page.caption = 25;
    GroupShape head{nextId++, kHeader, {plainRow(4, 12, sized ? 30 : -1, sized ? 90 : -1)}};
    GroupShape body{nextId++, grouped ? kRowGroup : 0, {}};
    for (int r = 0; r < rows; ++r)
        body.rows.push_back(plainRow(4, 3 + r % 4, sized ? 24 : -1, sized ? 90 : -1));
    page.groups = {head, body};
    return page;
}

// A row appended, removed, inserted in the middle or ten rows removed at once, where no column
// widens: the session lays out as many boxes at 40 rows as at 160 (the changed rows, the table
// and its ancestors), a few dozen, keeps the boxes in its arena where they stand (a row moved
// among the others moves them into new room), and every step gives what a whole layout gives.
TEST(TableSession, ARowAddedOrRemovedLaysOutWhatItReaches) {
    struct Step {
        const char* what;
        std::function<void(TablePage&)> change;
    };
    const std::vector<Step> steps = {
        {"a row appended", [](TablePage& p) { p.groups[1].rows.push_back(plainRow(4, 5)); }},
        {"the last row removed", [](TablePage& p) { p.groups[1].rows.pop_back(); }},
        {"a row inserted in the middle",
         [](TablePage& p) {
             auto& rows = p.groups[1].rows;
             rows.insert(rows.begin() + static_cast<long>(rows.size() / 2), plainRow(4, 6));
         }},
        {"a row removed from the middle",
         [](TablePage& p) {
             auto& rows = p.groups[1].rows;
             rows.erase(rows.begin() + static_cast<long>(rows.size() / 3));
         }},
        {"ten rows removed",
         [](TablePage& p) {
             auto& rows = p.groups[1].rows;
             rows.erase(rows.begin() + 5, rows.begin() + 15);
         }},
        {"a cell's text, narrower than its column",
         [](TablePage& p) { p.groups[1].rows[7].cells[0].characters = 2; }},
    };
    struct Variant {
        const char* name;
        bool collapse, fixed, grouped, sized;
    };
    for (const Variant v :
         {Variant{"separate", false, false, true, false}, Variant{"collapsed", true, false, true, false},
          Variant{"fixed layout", false, true, true, false},
          Variant{"rows straight under the table", false, false, false, false},
          Variant{"cells of their own heights and widths", true, false, true, true}}) {
        SCOPED_TRACE(v.name);
        std::vector<std::vector<uint64_t>> laidOut;
        for (const int rows : {40, 160}) {
            KeptPage kept(boundedTable(rows, v.collapse, v.fixed, v.grouped, v.sized));
            std::vector<uint64_t> counts;
            for (const Step& step : steps)
                counts.push_back(kept.step(step.what, step.change));
            laidOut.push_back(counts);
            // Rows put in and taken out keep the other boxes' order: they stay in the arena's room.
            EXPECT_EQ(taffy_c_session_arena_nodes_moved(kept.session.get()), 0u) << rows << " rows";
            (void)kept.step("a row moved to the top", [](TablePage& p) {
                auto& rows = p.groups[1].rows;
                std::rotate(rows.begin(), rows.end() - 1, rows.end());
            });
            EXPECT_GT(taffy_c_session_arena_nodes_moved(kept.session.get()), 0u)
                << "a row moved among the others";
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].what);
            EXPECT_EQ(laidOut[0][i], laidOut[1][i]) << "the boxes laid out do not grow with the table";
            EXPECT_LE(laidOut[1][i], 60u) << "of a table of 160 rows";
        }
    }
}

// A table whose first header cell spans two columns, with one more spanning row in its body.
TablePage spanningTable(int rows, bool fixed) {
    TablePage page = boundedTable(rows, false, fixed, true, false);
    for (auto* row : {&page.groups[0].rows[0], &page.groups[1].rows[static_cast<size_t>(rows / 2)]}) {
        row->cells[0].colspan = 2;
        row->cells.pop_back();
    }
    return page;
}

// Where a row change leaves the columns' widths as they were (or only widens one), the columns
// read the changed cells alone, as many at 40 rows as at 160, in tables with cells spanning
// columns and in fixed layout; a row removed that held a column's widest cell has the table
// measured from every cell again; fixed layout reads no cell's content. Every step gives what a
// whole layout gives.
TEST(TableSession, ARowChangeReadsOnlyItsCellsIntoTheColumns) {
    struct Step {
        const char* what;
        std::function<void(TablePage&)> change;
        bool bounded; // whether the columns keep their measure
    };
    const std::vector<Step> steps = {
        {"a row appended", [](TablePage& p) { p.groups[1].rows.push_back(plainRow(4, 5)); }, true},
        {"a row removed from the middle",
         [](TablePage& p) {
             auto& rows = p.groups[1].rows;
             rows.erase(rows.begin() + static_cast<long>(rows.size() / 3));
         },
         true},
        {"ten rows removed",
         [](TablePage& p) {
             auto& rows = p.groups[1].rows;
             rows.erase(rows.begin() + 3, rows.begin() + 13);
         },
         true},
        {"a cell's text, narrower than its column",
         [](TablePage& p) { p.groups[1].rows[2].cells[1].characters = 2; }, true},
        {"a cell's text, wider than its column",
         [](TablePage& p) { p.groups[1].rows[4].cells[3].characters = 40; }, true},
        {"a row spanning columns inserted",
         [](TablePage& p) {
             RowShape row = plainRow(4, 4);
             row.cells[1].colspan = 3;
             row.cells.resize(2);
             p.groups[1].rows.insert(p.groups[1].rows.begin() + 6, row);
         },
         true},
        {"the row of the widest cell removed",
         [](TablePage& p) {
             auto& rows = p.groups[1].rows;
             rows.erase(std::find_if(rows.begin(), rows.end(), [](const RowShape& row) {
                 return std::any_of(row.cells.begin(), row.cells.end(),
                                    [](const CellShape& cell) { return cell.characters == 40; });
             }));
         },
         false},
    };
    for (const bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed layout" : "automatic layout");
        std::vector<std::vector<uint64_t>> reads;
        std::vector<uint64_t> whole;
        for (const int rows : {40, 160}) {
            KeptPage kept(spanningTable(rows, fixed));
            std::vector<uint64_t> counts;
            for (const Step& step : steps) {
                kept.step(step.what, step.change);
                counts.push_back(kept.columnReads);
            }
            reads.push_back(counts);
            whole.push_back(kept.wholeColumnReads);
        }
        if (!fixed) {
            EXPECT_GT(whole[1], whole[0]) << "a whole layout reads every cell of an automatic table";
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].what);
            if (fixed) {
                EXPECT_EQ(reads[1][i], 0u) << "fixed layout reads no cell's content widths";
            } else if (steps[i].bounded) {
                EXPECT_EQ(reads[0][i], reads[1][i]) << "the cells read do not grow with the table";
                EXPECT_LE(reads[1][i], 12u) << "of a table of 160 rows";
            } else {
                EXPECT_EQ(reads[1][i], whole[1]) << "the table is measured from every cell again";
            }
        }
    }
}

// A row whose text widens a column, and its removal, lay out the table's cells again at their new
// widths, as a whole layout places them.
TEST(TableSession, ARowThatWidensAColumnMovesTheOthers) {
    KeptPage kept(boundedTable(30, false, false, true, true));
    kept.step("a wide row appended", [](TablePage& p) { p.groups[1].rows.push_back(plainRow(4, 40)); });
    kept.step("it is removed", [](TablePage& p) { p.groups[1].rows.pop_back(); });
    kept.step("the header removed", [](TablePage& p) { p.groups.erase(p.groups.begin()); });
    kept.step("a row inserted first",
              [](TablePage& p) { p.groups[0].rows.insert(p.groups[0].rows.begin(), plainRow(4, 14)); });
}

// Rows of a height off any binary grid (a cell 25.8 px tall), far enough down a long table that
// their places are rounded: rows removed or put in above them, with the rest of their group and
// in a table of their own as of rows straight under it, leave every later cell's record as it was
// but its place, bit for bit, every row and cell moved by the same offset, so that the boxes of
// those rows can move as they stand. Every step gives what a whole layout gives.
TEST(TableSession, CellsAfterARowChangeKeepTheirRecordsButTheirPlaces) {
    for (const bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "in a row group" : "rows straight under the table");
        KeptPage kept(boundedTable(900, false, false, grouped, true));
        for (auto& row : kept.page.groups[1].rows)
            row.cells[1].height = 25.8;
        kept.step("fractional heights", [](TablePage&) {});
        const auto recordsByKey = [&] {
            std::map<int, std::vector<double>> out;
            for (size_t i = 0; i < kept.keys.size(); ++i) {
                const double* at = kept.last.boxes.data() + i * TAFFY_LAYOUT_BOX_STRIDE;
                out[kept.keys[i]] = std::vector<double>(at, at + TAFFY_LAYOUT_BOX_STRIDE);
            }
            return out;
        };
        struct Step {
            const char* what;
            std::function<void(TablePage&)> change;
        };
        const Step steps[] = {
            {"100 rows removed near the top",
             [](TablePage& p) {
                 p.groups[1].rows.erase(p.groups[1].rows.begin() + 3, p.groups[1].rows.begin() + 103);
             }},
            {"a row put in near the top",
             [](TablePage& p) {
                 p.groups[1].rows.insert(p.groups[1].rows.begin() + 2, plainRow(4, 5, 25.8));
             }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const auto before = recordsByKey();
            kept.step(step.what, step.change);
            const auto after = recordsByKey();
            int compared = 0;
            int moved = 0;
            // Every row and cell the change moved, moved by one offset to the bit (a row's place is
            // the sum of the heights above it, so the offset is the same sum at every row).
            std::set<double> offsets;
            for (const auto& row : kept.page.groups[1].rows) {
                const auto rowWas = before.find(2 * row.id);
                if (rowWas != before.end() && after.at(2 * row.id)[1] != rowWas->second[1])
                    offsets.insert(after.at(2 * row.id)[1] - rowWas->second[1]);
                for (const auto& cell : row.cells) {
                    const auto was = before.find(2 * cell.id);
                    if (was == before.end())
                        continue;
                    const std::vector<double>& now = after.at(2 * cell.id);
                    ++compared;
                    moved += now[1] != was->second[1];
                    if (now[1] != was->second[1])
                        offsets.insert(now[1] - was->second[1]);
                    for (unsigned k = 2; k < TAFFY_LAYOUT_BOX_STRIDE; ++k) {
                        if (std::memcmp(&now[k], &was->second[k], sizeof(double)) != 0) {
                            ADD_FAILURE() << "cell " << cell.id << " slot " << k << " is " << now[k]
                                          << ", was " << was->second[k];
                            break;
                        }
                    }
                }
            }
            EXPECT_GT(compared, 3000);
            EXPECT_GT(moved, 3000);
            EXPECT_EQ(offsets.size(), 1u) << "from " << *offsets.begin() << " to " << *offsets.rbegin();
        }
    }
}

// Seeded changes over tables of every kind: spans across rows and columns, collapsed and separate
// borders, fixed and automatic layout, captions above and below, header, body and footer groups,
// rows straight under the table, and anonymous rows and cells (cells straight under a group, a
// plain block in a row); rows inserted, removed (one or several at a time) and moved, within
// their group or to another, cells added to and removed from rows, cells' texts changed, widened
// past their columns and narrowed to a word, a group added or taken away. Every step gives the
// boxes and edges of a whole layout of the same tables.
TEST(TableSession, SeededRowAndTextChangesLayOutAsAWholeLayout) {
    uint64_t laidOut = 0, whole = 0;                // over every step of every seed
    uint64_t columnReads = 0, wholeColumnReads = 0; // likewise
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&](int below) {
            return static_cast<int>(random() % static_cast<uint32_t>(below));
        };
        const int columns = 2 + pick(3);
        // Half the tables have cells that span columns.
        const bool spans = seed % 2 == 0;
        const auto row = [&]() {
            RowShape made{nextId++, {}};
            int used = 0;
            while (used < columns) {
                CellShape cell{nextId++, 1 + pick(16)};
                if (spans && pick(6) == 0 && used + 2 <= columns)
                    cell.colspan = 2;
                if (pick(7) == 0)
                    cell.rowspan = 2 + pick(2);
                cell.align = pick(4);
                if (pick(9) == 0)
                    cell.height = 20 + pick(30);
                if (pick(11) == 0)
                    cell.width = 30 + pick(60);
                cell.bare = pick(15) == 0;
                used += cell.colspan;
                made.cells.push_back(cell);
            }
            made.bare = pick(10) == 0;
            return made;
        };
        TablePage page;
        page.collapse = pick(2) == 0;
        page.fixed = pick(3) == 0;
        page.tableWidth = page.fixed || pick(3) == 0 ? 300 + pick(200) : -1;
        page.spacing = pick(3);
        page.caption = pick(2) == 0 ? 5 + pick(40) : 0;
        page.captionBottom = pick(2) == 0;
        const int groupCount = 1 + pick(3);
        for (int g = 0; g < groupCount; ++g) {
            const int roles[] = {0, kRowGroup, kRowGroup, kHeader, kFooter};
            GroupShape group{nextId++, roles[pick(5)], {}};
            const int rows = 1 + pick(6);
            for (int r = 0; r < rows; ++r)
                group.rows.push_back(row());
            page.groups.push_back(group);
        }
        KeptPage kept(page, 500 + pick(300));
        const auto step = [&](const char* what, const std::function<void(TablePage&)>& change) {
            laidOut += kept.step(what, change);
            whole += kept.whole;
            columnReads += kept.columnReads;
            wholeColumnReads += kept.wholeColumnReads;
        };
        for (int s = 0; s < 24; ++s) {
            auto& groups = kept.page.groups;
            const int g = pick(static_cast<int>(groups.size()));
            auto& rows = groups[g].rows;
            const auto anyCell = [&]() -> CellShape* {
                if (rows.empty())
                    return nullptr;
                auto& cells = rows[pick(static_cast<int>(rows.size()))].cells;
                return cells.empty() ? nullptr : &cells[pick(static_cast<int>(cells.size()))];
            };
            switch (pick(11)) {
            case 0:
                step("a row inserted", [&](TablePage&) {
                    rows.insert(rows.begin() + pick(static_cast<int>(rows.size()) + 1), row());
                });
                break;
            case 1:
                step("a row appended", [&](TablePage&) { rows.push_back(row()); });
                break;
            case 2:
                step("a row removed", [&](TablePage& p) {
                    if (rows.empty()) {
                        p.groups.erase(p.groups.begin() + g);
                    } else {
                        rows.erase(rows.begin() + pick(static_cast<int>(rows.size())));
                    }
                });
                break;
            case 3:
                step("rows removed", [&](TablePage&) {
                    const int from = pick(static_cast<int>(rows.size()) + 1);
                    const int count = std::min(static_cast<int>(rows.size()) - from, 1 + pick(3));
                    rows.erase(rows.begin() + from, rows.begin() + from + count);
                });
                break;
            case 4:
                step("a cell's text", [&](TablePage&) {
                    if (CellShape* cell = anyCell())
                        cell->characters = 1 + pick(30);
                });
                break;
            case 5:
                step("a cell's text, much wider", [&](TablePage&) {
                    if (CellShape* cell = anyCell())
                        cell->characters = 30 + pick(40);
                });
                break;
            case 6:
                step("a cell's text, narrowed to a word", [&](TablePage&) {
                    if (CellShape* cell = anyCell())
                        cell->characters = 1;
                });
                break;
            case 7:
                step("a row moved", [&](TablePage& p) {
                    if (rows.empty())
                        return;
                    const int from = pick(static_cast<int>(rows.size()));
                    RowShape moved = rows[static_cast<size_t>(from)];
                    rows.erase(rows.begin() + from);
                    auto& into = p.groups[static_cast<size_t>(pick(static_cast<int>(p.groups.size())))].rows;
                    into.insert(into.begin() + pick(static_cast<int>(into.size()) + 1), moved);
                });
                break;
            case 8:
                step("a cell added to a row", [&](TablePage&) {
                    if (rows.empty())
                        return;
                    auto& cells = rows[pick(static_cast<int>(rows.size()))].cells;
                    CellShape cell{nextId++, 1 + pick(20)};
                    if (spans && pick(3) == 0)
                        cell.colspan = 2;
                    cells.insert(cells.begin() + pick(static_cast<int>(cells.size()) + 1), cell);
                });
                break;
            case 9:
                step("a cell removed from a row", [&](TablePage&) {
                    if (rows.empty())
                        return;
                    auto& cells = rows[pick(static_cast<int>(rows.size()))].cells;
                    if (!cells.empty())
                        cells.erase(cells.begin() + pick(static_cast<int>(cells.size())));
                });
                break;
            default:
                step("a group added", [&](TablePage& p) {
                    GroupShape group{nextId++, pick(2) == 0 ? 0 : kRowGroup, {row(), row()}};
                    p.groups.insert(p.groups.begin() + pick(static_cast<int>(p.groups.size()) + 1), group);
                });
            }
            if (kept.page.groups.empty())
                break;
        }
    }
    // The kept parts are laid out again only where a change reaches them, and the columns read
    // again only where a change reaches their widths (in tables this small, most changes do).
    EXPECT_LT(laidOut, whole / 2);
    EXPECT_LT(columnReads, wholeColumnReads);
}

} // namespace
} // namespace tovarin::ui_web::layout_test::table_session
