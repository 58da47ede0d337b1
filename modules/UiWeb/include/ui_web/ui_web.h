/* The UI library's C interface: style computation, layout, text measuring and paragraph layout,
 * fonts and glyph raster. Every record that crosses this boundary is declared here once, for the
 * library and its callers alike. */
#ifndef UI_WEB_UI_WEB_H
#define UI_WEB_UI_WEB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A text context: one text engine with its fonts, caches and web faces. Used by one thread at a
 * time; its owner serialises calls. */
typedef struct UiTextContext UiTextContext;

/* ============================================================================================== */
/* Style engine                                                                                   */
/* ============================================================================================== */

/* Payload contract version of this library (40). */
int32_t ui_web_contract_version(void);
/* Compute styles for one JSON style request. Copies the payload into out when out is non-null and
 * capacity is large enough; returns the payload length either way, -1 on failure. *ticket_out gets 0
 * first, then the ticket under which ui_style_last_payload can fetch the payload. timestamp is the
 * frame's animation time in milliseconds. */
int64_t ui_style_compute(const uint8_t* request, uint64_t request_length, uint8_t* out, uint64_t capacity,
                         uint64_t* ticket_out, double timestamp);
/* The same for a request whose element records come apart from its JSON (the only form a request
 * with nodes has): `slots` holds one record per node in tree order, each UI_STYLE_NODE_HEADER_SLOTS numbers
 * (kind, parent, name, nodeId, flags, namespaceURI, id, style, hints, state, assignedSlot,
 * assignedSlotOrder, class count, attribute count) and then its class strings, its attributes' name
 * and value strings, with UI_STYLE_NODE_CONTAINER its container box's width and height and, with
 * UI_STYLE_NODE_CUSTOM_STATES, its custom states' count and their strings. Strings
 * are indices into `strings` (UTF-8 texts each ended by a 0 byte, 0x01 0x01 standing for a 0x01 byte
 * and 0x01 0x02 for a 0 byte), -1 for the empty string. With UI_STYLE_NODE_CLASS_ATTRIBUTE the class
 * count is 0 and the classes are the tokens of the node's attribute named `class`, split at ASCII
 * whitespace, each kept once in order of first appearance. A delta request (`"delta":true`, which has
 * no other form) sends its updates so: one record per changed element, its nodeId and fields, kind 0,
 * parent -1 and the other tree fields at their defaults. A delta's tree changes go beside them: an
 * inserted element as kind 3, a full record whose parent is its parent's nodeId (inserted elements in
 * tree order), and a changed child list as kind 2: the parent's nodeId, UI_STYLE_NODE_HAS_TEXT as its
 * only flag, and where the class count goes the count of its element children, whose nodeIds follow
 * in order (every element a listed parent held and no list holds now leaves the tree with its
 * subtree). Such a delta's reply names the ordinals of the elements that left in "removed". */
#define UI_STYLE_NODE_HEADER_SLOTS 14u
#define UI_STYLE_NODE_HAS_TEXT 1u
#define UI_STYLE_NODE_NAMESPACE 2u
#define UI_STYLE_NODE_CONTAINER 4u
#define UI_STYLE_NODE_ASSIGNED_SLOT 8u
#define UI_STYLE_NODE_SLOT_HAS_ASSIGNED 16u
#define UI_STYLE_NODE_CLASS_ATTRIBUTE 32u
#define UI_STYLE_NODE_CUSTOM_STATES 64u
int64_t ui_style_compute_tree(const uint8_t* request, uint64_t request_length, const double* slots, uint64_t slot_count,
                              const uint8_t* strings, uint64_t strings_length, uint8_t* out, uint64_t capacity,
                              uint64_t* ticket_out, double timestamp);
/* The payload published under a ticket; -1 when the ticket names none. */
int64_t ui_style_last_payload(uint64_t ticket, uint8_t* out, uint64_t capacity);
/* The JSON array of the style rows' property names (the column order). */
int64_t ui_style_property_names(uint8_t* out, uint64_t capacity);
/* Whether the engine parses `value` for the property `name` (its longhands or shorthand): 1 yes,
 * 0 no, -1 when the engine does not know the property. A custom property's value parses unless it
 * holds a bad string or URL, a stray closing bracket, a second declaration or a priority. */
int32_t ui_style_declaration_valid(const uint8_t* name, uint64_t name_length, const uint8_t* value, uint64_t value_length);
/* The longhands the engine expands a valid value of `name` into, as "longhand\x1fvalue\x1e" entries
 * in the engine's order (values re-serialised from their tokens); returns the text's length, writing
 * it when capacity suffices; -1 when the value does not parse or the engine does not know the name. */
int64_t ui_style_expand_declaration(const uint8_t* name, uint64_t name_length, const uint8_t* value, uint64_t value_length,
                                    uint8_t* out, uint64_t capacity);
/* Whether the engine supports a condition as written after @supports, or else the same text in
 * parentheses (a lone declaration): 1 yes, 0 no, -1 on failure. */
int32_t ui_style_supports_condition(const uint8_t* text, uint64_t length);
/* Whether a media query list (as written after @media) matches a viewport of the given CSS size,
 * device pixel ratio and touch points, by the evaluator style sheets use: 1 yes, 0 no, -1 on failure. */
int32_t ui_style_media_matches(const uint8_t* text, uint64_t length, double viewport_width, double viewport_height,
                               double device_pixel_ratio, uint32_t max_touch_points);
/* Starts parsing an author sheet (its text, its owner's identity and base URL as a full request will
 * name them) on a thread of its own, so that the next full pass finds it parsed; short sheets and
 * sheets already parsed or being parsed are left alone. */
void ui_style_prepare_sheet(const uint8_t* css, uint64_t css_length, const uint8_t* identity, uint64_t identity_length,
                            const uint8_t* base_url, uint64_t base_url_length);
/* Forget a client and its retained state; 0 does nothing. */
void ui_style_release_client(uint64_t client);
/* Style an element left unstyled by the last full pass, with its unstyled ancestors: JSON
 * [[nodeId,row],...]; -2 when there is no answer, -1 on failure. */
int64_t ui_style_resolve_undisplayed(uint64_t client, uint64_t token, uint64_t node_id, uint8_t* out, uint64_t capacity);

/* (end of style engine) */

/* ============================================================================================== */
/* Layout engine                                                                                  */
/* ============================================================================================== */

/* Layout tables, contract version 40: every slot is a double. Node records hold 103 slots, track
 * records 6, box records 16; the measure answer is 3 doubles (width, height, first baseline). */
#define TAFFY_LAYOUT_NODE_STRIDE 103u
#define TAFFY_LAYOUT_TRACK_STRIDE 6u
#define TAFFY_LAYOUT_BOX_STRIDE 16u
#define TAFFY_LAYOUT_MEASURE_SLOTS 3u
#define TAFFY_LAYOUT_CONTRACT_VERSION 40u

/* Sizes one measured leaf. The results are preset to 0, 0 and NaN; the baseline is measured from
 * the top of the leaf's content (NaN for none). Available width kind: 0 definite, 1 min-content,
 * 2 max-content; the known and available values are 0 when not given. */
typedef void (*TaffyMeasureFn)(void *context, uint32_t node_index, int32_t known_width_defined,
                               int32_t known_height_defined, int32_t available_width_kind, double *width,
                               double *height, double *baseline, double known_width, double known_height,
                               double available_width);

/* Receives one solved table edge: side 0 to 3 a collapsed border segment, 4 the table's first
 * baseline (in x), 5 a cell area; positions in the box table's coordinate space. Side 6 is one
 * column track of a grid container (table and source the container), 7 one row track, in order,
 * each as its start (x) from the container's border-box edge and its size (width), with the
 * index of the axis's first explicit track (y) and the explicit track count (height). */
typedef void (*TaffyTableEdgeFn)(void *context, uint32_t table, uint32_t source, uint32_t side, double x, double y,
                                 double width, double height);

/* Figures of one computation. Rejected measurements are widths or heights from the measure
 * callback that were NaN, infinite or negative; they were laid out as 0. */
typedef struct TaffyLayoutStats {
  uint64_t measure_calls;
  uint64_t rejected_measurements;
  uint64_t anonymous_boxes;
} TaffyLayoutStats;

/* Lays out node_count node records (stride must be 103) inside a viewport of the available size
 * and writes node_count box records. tracks may be null when track_count is 0. Returns 0; 1 when
 * the tree is more than 512 boxes deep, whose boxes below every 512th level were laid out on their
 * own at the width their ancestor there was given; or -1 for a wrong stride, a parent index not
 * below node_count, a track range beyond track_count, a null table or a non-finite available size.
 * Nothing is kept between calls (see taffy_c_compute_in_session). */
int32_t taffy_c_compute(const double *nodes, uint32_t node_count, uint32_t node_stride, const double *tracks,
                        uint32_t track_count, TaffyMeasureFn measure, double available_width,
                        double available_height, void *measure_context, double *boxes);

/* As taffy_c_compute, with solved table edges sent to table_edge_sink (may be null). */
int32_t taffy_c_compute_with_tables(const double *nodes, uint32_t node_count, uint32_t node_stride,
                                    const double *tracks, uint32_t track_count, TaffyMeasureFn measure,
                                    double available_width, double available_height, void *measure_context,
                                    double *boxes, TaffyTableEdgeFn table_edge_sink, void *table_edge_context);

/* As taffy_c_compute_with_tables, filling *stats (may be null) on success. */
int32_t taffy_c_compute_with_stats(const double *nodes, uint32_t node_count, uint32_t node_stride,
                                   const double *tracks, uint32_t track_count, TaffyMeasureFn measure,
                                   double available_width, double available_height, void *measure_context,
                                   double *boxes, TaffyTableEdgeFn table_edge_sink, void *table_edge_context,
                                   TaffyLayoutStats *stats);

/* A layout kept between computations of one document. */
typedef struct TaffyLayoutSession TaffyLayoutSession;
TaffyLayoutSession *taffy_c_session_new(void);
void taffy_c_session_free(TaffyLayoutSession *session);

/* Which slots a node table holds. */
typedef enum TaffyNodeTableKind {
    /* nodes: node_count records of node_stride doubles. */
    TAFFY_NODE_TABLE_DOUBLE = 0,
    /* nodes: of floats (half the size; the engine reads lengths in single precision, and counts,
     * indices and codes below 2^24 are exact). */
    TAFFY_NODE_TABLE_SINGLE = 1,
    /* nodes: of floats, some rows short: refs holds two slots a record, (0, unused) for a full row,
     * or (k + 1, parent) for a row that is the shared record k of shared (shared_count records of
     * node_stride slots) with that parent, its own row unused. */
    TAFFY_NODE_TABLE_SHORT = 2
} TaffyNodeTableKind;

/* A node table of any kind; refs, shared and shared_count are read for a short table alone. A
 * table of another kind or stride (must be 103), a null nodes (or, short, refs or shared) where
 * records are counted, or refs naming no shared record, is refused as the functions below say. */
typedef struct TaffyNodeTable {
    uint32_t kind; /* TaffyNodeTableKind */
    uint32_t node_count;
    uint32_t node_stride;
    uint32_t shared_count;
    const void* nodes;
    const float* refs;
    const float* shared;
} TaffyNodeTable;

/* As taffy_c_compute_with_tables over table, keeping the laid-out tree in session. When the tables
 * differ from the last call's only in records that keep every box under the same parent (no table
 * part and no float before or after the change, not placed on the viewport) and in the same
 * viewport, only the changed boxes, the measured leaves listed in remeasured (node indices whose
 * measure answers may differ from the last call's) and their ancestors are laid out again; the
 * other boxes keep their layouts. remeasured null: any leaf may answer otherwise, and the whole
 * tree is laid out. previous (null: the records are numbered as in the last call) gives each
 * record's index in the last call, negative for a new box: boxes kept under the same parent keep
 * their layouts when others were inserted, removed or hidden (where the tree holds no float), table
 * parts among them (a table's kept cells keep their measured widths and layouts, so a row added or
 * removed lays out that row and the table's other cells only where their columns change). Returns
 * as taffy_c_compute, or -1 for a null session or a refused table. */
int32_t taffy_c_compute_in_session(TaffyLayoutSession* session, const TaffyNodeTable* table,
                                   const double* tracks, uint32_t track_count, TaffyMeasureFn measure,
                                   double available_width, double available_height, void* measure_context,
                                   double* boxes, TaffyTableEdgeFn table_edge_sink, void* table_edge_context,
                                   const uint32_t* remeasured, uint32_t remeasured_count,
                                   const int64_t* previous, uint32_t previous_count);

/* For the session's next taffy_c_compute_in_session only: its node table differs from the last
 * call's in none but the count records listed (indices, in any order; records null: any may).
 * The others are then not compared, so a wrong list leaves boxes as they were. */
void taffy_c_session_expect_changes(TaffyLayoutSession *session, const uint32_t *records, uint32_t count);

/* Boxes the session laid out (rather than answered from their caches) over all its computations. */
uint64_t taffy_c_session_laid_out_boxes(const TaffyLayoutSession *session);

/* Table cells whose widths the session's tables read into their columns over all its computations
 * (a table measured from every cell reads each; one whose columns are kept reads the changed ones). */
uint64_t taffy_c_session_column_cells_read(const TaffyLayoutSession* session);

/* Kept boxes that renumberings moved into a new arena over all the session's computations (a
 * renumbering that keeps the boxes' order moves them within the arena's own room). */
uint64_t taffy_c_session_arena_nodes_moved(const TaffyLayoutSession* session);

/* Node records kept apart from a session, without their zero slots: the caller's copy of the
 * tables it last solved, to tell whether the next tables are the same. */
typedef struct TaffyKeptRecords TaffyKeptRecords;
TaffyKeptRecords *taffy_c_records_new(void);
void taffy_c_records_free(TaffyKeptRecords *records);
/* Keeps table's node_count records; with listed (listed_count indices, those at or past the count
 * skipped) only those are written again, over a set that holds as many records (else all are
 * kept). A refused table is kept as none. */
void taffy_c_records_keep(TaffyKeptRecords* records, const TaffyNodeTable* table, const uint32_t* listed,
                          uint32_t listed_count);
/* 1 when the set holds table's node_count records and each of them (or each listed one) has the
 * kept values, zero and negative zero alike and any NaN alike; else 0, also for a refused table. */
int32_t taffy_c_records_match(const TaffyKeptRecords* records, const TaffyNodeTable* table,
                              const uint32_t* listed, uint32_t listed_count);

/* For the session's next computation only: records that hold the node table it is about to be
 * given (kept from it just before). A computation that keeps the whole table shares them instead
 * of making its own copy; either side written later gets its own copy first. Null offers none. */
void taffy_c_session_offer_records(TaffyLayoutSession *session, const TaffyKeptRecords *records);

/* 1 when records share their entries with the ones the session's last computation kept. */
int32_t taffy_c_records_shared_with_session(const TaffyKeptRecords *records, const TaffyLayoutSession *session);
/* Makes records share the ones the session's last computation kept, when those are count records
 * (returns 1; else 0 and records are as they were). */
int32_t taffy_c_records_take_session(TaffyKeptRecords *records, const TaffyLayoutSession *session, uint32_t count);

/* The contract version the library was built with (40). */
uint32_t taffy_c_contract_version(void);

/* (end of layout engine) */

/* ============================================================================================== */
/* Fonts                                                                                          */
/* ============================================================================================== */

/* Generic family ids of ui_text_set_generic_family. */
enum {
    UI_TEXT_GENERIC_SANS_SERIF = 0,
    UI_TEXT_GENERIC_SERIF = 1,
    UI_TEXT_GENERIC_MONOSPACE = 2,
    UI_TEXT_GENERIC_CURSIVE = 3,
    UI_TEXT_GENERIC_FANTASY = 4,
    UI_TEXT_GENERIC_SYSTEM_UI = 5,
    UI_TEXT_GENERIC_EMOJI = 6,
    UI_TEXT_GENERIC_MATH = 7
};

/* Operations of ui_web_font_update; the numbers are shared with the DOM script. */
enum {
    UI_WEB_FONT_SNAPSHOT = 0,        /* text: JSON array of face descriptors; 1 when accepted */
    UI_WEB_FONT_PREPARE = 1,         /* text: face id; bytes: the fetched font file; 1 when held */
    UI_WEB_FONT_COMMIT = 2,          /* text: face id; 1 when the face is active */
    UI_WEB_FONT_REMOVE = 3,          /* text: face id; 1 when the remaining snapshot is accepted */
    UI_WEB_FONT_FAIL = 5,            /* text: face id; 1 when the id is known */
    UI_WEB_FONT_BLOCKED_TEXT = 6,    /* text: JSON object; 1 when every byte of its text is hidden */
    UI_WEB_FONT_DEMAND_GENERATION = 7,
    UI_WEB_FONT_BEGIN = 9,
    UI_WEB_FONT_END_KEEP = 10,
    UI_WEB_FONT_END_ROLL_BACK = 11,
    UI_WEB_FONT_MEMORY = 12          /* twice the bytes of the distinct decoded web-font buffers */
};

/* Registers every face of a font file (path as UTF-8 bytes, not terminated): the number of faces
 * registered, 0 for a file that is not a font, -1 on refusal. */
int64_t ui_text_register_font_file(UiTextContext* context, const char* path, size_t path_length);
/* Points a generic family at a registered family: 0, or -1 on refusal. */
int64_t ui_text_set_generic_family(UiTextContext* context, uint32_t generic, const char* name, size_t name_length);
/* The web-font operations above; 0 on refusal. */
int64_t ui_web_font_update(UiTextContext* context, uint32_t operation, const char* text, size_t text_length,
                           const uint8_t* bytes, size_t bytes_length);
/* The demanded face ids as a JSON array (its length is returned); copied and emptied only when the
 * buffer holds it whole. */
uint64_t ui_web_font_demands(UiTextContext* context, char* buffer, size_t buffer_length);

/* (end of fonts) */

/* ============================================================================================== */
/* Text engine                                                                                    */
/* ============================================================================================== */


/* Creates a text context with system fonts (fontconfig, when present) or one that sees only the
 * fonts registered with it; the caller frees it with ui_text_context_free. */
UiTextContext* ui_text_context_new(void);
UiTextContext* ui_text_context_new_bundled_only(void);
void ui_text_context_free(UiTextContext* context);
/* Never 0 for a live context; a different value means text may now measure differently. */
uint64_t ui_text_context_generation(UiTextContext* context);

/* Style of one run of text. Floats must be finite; oblique_angle is 0 unless font_style is 2. */
typedef struct UiTextRunStyle {
    double font_size;          /* CSS px, 0 to 65536 */
    double font_weight;        /* 1 to 1000 */
    double line_height;        /* used line height in CSS px, 0 to 1048576 */
    double letter_spacing;     /* -1048576 to 1048576 */
    uint32_t font_style;       /* 0 normal, 1 italic, 2 oblique */
    uint32_t line_height_normal; /* 1 when line-height is normal */
    double font_stretch;       /* percent, 0 to 1000 */
    double oblique_angle;      /* degrees, -90 to 90 */
    double optical_size;       /* 0 to 65536 (-0 accepted) */
    const char* family;        /* CSS font-family text, UTF-8, not terminated */
    uint64_t family_len;
} UiTextRunStyle;

typedef struct UiTextMetrics {
    double width;
    double ascent;
    double descent;
    double line_height;
    double em_ascent;
    double em_descent;
} UiTextMetrics;

typedef struct UiTextParagraphStyle {
    uint64_t start;
    uint64_t end;
    uint64_t id;
    UiTextRunStyle style;
    /* tab-size of preserved tabs: 0 the initial 8 spaces, 1 tab_size spaces (each widened by
     * letter_spacing and word_spacing), 2 tab_size CSS px. tab_size is 0 to 1048576 and
     * word_spacing -1048576 to 1048576. */
    uint32_t tab_size_kind;
    double tab_size;
    double word_spacing;
} UiTextParagraphStyle;

typedef struct UiTextParagraphBox {
    uint64_t index;
    uint64_t id;
    double width;
    double height;
    double baseline;
    uint32_t edge; /* 0 atomic inline, 1 start edge, 2 end edge */
} UiTextParagraphBox;

typedef struct UiTextParagraphFragment {
    uint64_t id;
    uint64_t start;
    uint64_t end;
    double x;
    double y;
    double width;
    double height;
    double baseline;
    uint32_t line;
    uint32_t kind; /* 0 text, 1 box */
} UiTextParagraphFragment;

typedef struct UiTextParagraphMetrics {
    double width;
    double height;
    double min_content;
    double max_content;
    uint64_t fragment_count;
} UiTextParagraphMetrics;

/* Measures one run as a single unwrapped line: 0, or -1 on refusal. */
int64_t ui_text_measure(UiTextContext* context, const char* text, size_t text_len, const UiTextRunStyle* style,
                        UiTextMetrics* metrics);
/* The normal line height of a run style in whole pixels: 0, or -1 on refusal. */
int64_t ui_text_normal_line_height(UiTextContext* context, const UiTextRunStyle* style, double* height);
/* Lays out a paragraph. width_kind: 0 definite, 1 min-content, 2 max-content; white_space: 0 no wrap,
 * 1 wrap collapsing spaces, 2 wrap preserving them, or'd with at most one word-break and one
 * overflow-wrap (UI_TEXT_WORD_BREAK_*, UI_TEXT_OVERFLOW_WRAP_*); align: 0 start, 1 center, 2 end, or'd with the
 * paragraph's base direction (UI_TEXT_DIRECTION_*; none takes it from the first strong character).
 * Returns the fragment count (fragments are written only when the buffer holds them all), or -1 on
 * refusal. */
#define UI_TEXT_WORD_BREAK_ALL 4u
#define UI_TEXT_WORD_KEEP_ALL 8u
#define UI_TEXT_OVERFLOW_WRAP_ANYWHERE 16u
#define UI_TEXT_OVERFLOW_WRAP_BREAK_WORD 32u
#define UI_TEXT_DIRECTION_LTR 4u
#define UI_TEXT_DIRECTION_RTL 8u
int64_t ui_text_paragraph_layout(UiTextContext* context, const char* text, size_t text_len,
                                 const UiTextParagraphStyle* styles, size_t style_count,
                                 const UiTextParagraphBox* boxes, size_t box_count, double width,
                                 uint32_t width_kind, uint32_t white_space, uint32_t align,
                                 UiTextParagraphMetrics* metrics, UiTextParagraphFragment* fragments,
                                 size_t fragment_capacity);
/* Installs the process-wide profiler hooks once; later calls and null pointers do nothing. */
void ui_web_set_profiler(void* (*begin)(uint32_t scope), void (*end)(void* token));

/* (end of text engine) */

/* ============================================================================================== */
/* Glyph and text raster                                                                          */
/* ============================================================================================== */

/* Answer of ui_canvas_text_rasterize: one record shared by the library and the compositor, so both
 * sides agree on its 17 fields (the layout is pinned below). */
typedef struct UiCanvasTextRaster {
    double width;        /* advance width, user space */
    double ascent;
    double descent;
    double line_height;
    double em_ascent;
    double em_descent;
    int32_t left;        /* device pixels */
    int32_t top;
    uint32_t raster_width;
    uint32_t raster_height;
    uint32_t has_colour; /* 0 or 1 */
    uint32_t piece_count;
    uint32_t clipped;    /* 1 when the clip rectangle cut into some glyph's ink */
    /* Mode 2 only: the ink box in user units from the text's start on its alphabetic baseline, y
     * down, each glyph's box rounded out to whole units; all 0 without ink. */
    double ink_left;
    double ink_top;
    double ink_right;
    double ink_bottom;
} UiCanvasTextRaster;

/* One positioned glyph of a run, filled by the text engine from its layout. */
typedef struct UiRasterGlyph {
    uint32_t glyph_id;
    float x_offset; /* layout pixels */
    float y_offset;
    float advance;
} UiRasterGlyph;

/* One glyph run: the face, its size and synthesis, and the glyphs in visual order. */
typedef struct UiRasterGlyphRun {
    const uint8_t* font_data;
    size_t font_length;
    uint32_t face_index;
    float font_size;          /* layout pixels per em */
    const int16_t* coordinates; /* normalized 2.14 variation coordinates */
    size_t coordinate_count;
    uint32_t embolden;        /* 0 or 1 */
    int32_t skew_degrees;     /* synthetic oblique, 0 for none */
    float pen_x;              /* layout pixels */
    float baseline_y;
    const UiRasterGlyph* glyphs;
    size_t glyph_count;
} UiRasterGlyphRun;


/* Result of a text-run raster: plane 1 (width × height coverage bytes), then, with has_colour,
 * plane 2 (width × height × 4 premultiplied RGBA bytes). */
typedef struct UiTextRaster {
    uint32_t width;
    uint32_t height;
    double baseline;   /* pixels from the top edge down to the baseline */
    uint32_t has_colour;
    double left;       /* pixels from the pen origin to the left edge */
    uint32_t uses_text_colour;
    uint32_t ready;
} UiTextRaster;

/* The glyph raster's state for one text engine: colour-glyph caches and the last run raster. One
 * thread at a time. */
typedef struct UiGlyphRasterContext UiGlyphRasterContext;

UiGlyphRasterContext* ui_glyph_raster_create(void);
void ui_glyph_raster_destroy(UiGlyphRasterContext* context);
/* Drops the caches when the engine's face generation changes. */
void ui_glyph_raster_set_font_generation(UiGlyphRasterContext* context, uintptr_t generation);
/* Glyph rasters drawn so far (a second identical call copies the retained raster instead). */
uint64_t ui_glyph_raster_render_count(const UiGlyphRasterContext* context);

/* Rasterises positioned glyph runs of one line. Metrics are the run's measurement in layout pixels
 * (advance width, ascent, descent, line height) and the line's baseline in the layout; scale is device
 * pixels per layout pixel; text_colour is 0xRRGGBBAA. Returns the byte count, or -1 on bad input or
 * failure; without a large enough destination only the record is filled and the raster is kept for
 * the next identical call. */
intptr_t ui_glyph_runs_rasterize(UiGlyphRasterContext* context, const UiRasterGlyphRun* runs, size_t run_count,
                                 uint32_t text_colour, double scale, double advance_width, double ascent,
                                 double descent, double line_height, double first_baseline, UiTextRaster* out,
                                 uint8_t* destination, size_t destination_length);

/* Rasterises one run of text (laid out as a single unwrapped line) at a device scale: the byte count
 * width × height × (5 with a colour plane, else 1), filling `out`; pixels are copied only when the
 * destination holds them all, and the raster is kept for the caller's second, identical call. -1 on
 * a null argument, an invalid style or UTF-8, a scale that is not positive and finite, font size ×
 * scale above 4096 or a raster above 64 MiB. text_colour is 0xRRGGBBAA. */
intptr_t ui_text_rasterize_scaled(UiTextContext* context, const char* text, size_t text_length,
                                  const UiTextRunStyle* style, uint32_t text_colour, UiTextRaster* out, double scale,
                                  uint8_t* destination, size_t destination_length);
intptr_t ui_text_rasterize(UiTextContext* context, const char* text, size_t text_length, const UiTextRunStyle* style,
                           uint32_t text_colour, UiTextRaster* out, uint8_t* destination, size_t destination_length);

/* Glyph rasters drawn by a text context's run, paragraph and canvas rasters (cached answers draw none). */
uint64_t ui_text_raster_render_count(UiTextContext* context);

/* Header of a paragraph fragment raster. The payload is the alpha mask (width × height bytes) and,
 * with has_colour_layer, width × height × 4 premultiplied RGBA bytes. */
typedef struct UiTextParagraphRaster {
    uint32_t width;
    uint32_t height;
    double origin_x;            /* left edge relative to the fragment's origin, pixels */
    double origin_y;            /* top edge relative to the fragment's origin */
    uint32_t has_colour_layer;  /* 0 or 1 */
    uint32_t depends_on_colour; /* 1: redraw for another text colour */
    uint32_t final_raster;      /* 0: draw again later (fonts still loading or glyphs failed) */
    uint32_t reserved;
} UiTextParagraphRaster;

/* Rasterises one text fragment of the paragraph laid out from the ten arguments of
 * ui_text_paragraph_layout: the payload length, filling *header; the payload is copied only when the
 * destination holds it, and the raster is kept for the caller's second, identical call. -1 when the
 * raster cannot be made, -2 when the fragment index is past the fragments or not text. */
int64_t ui_text_paragraph_rasterize(UiTextContext* context, const char* text, size_t text_len,
                                    const UiTextParagraphStyle* styles, size_t style_count,
                                    const UiTextParagraphBox* boxes, size_t box_count, double width,
                                    uint32_t width_kind, uint32_t white_space, uint32_t align,
                                    uint64_t fragment_index, uint32_t text_colour, UiTextParagraphRaster* header,
                                    uint8_t* destination, size_t destination_capacity);

/* One Canvas 2D fillText/strokeText draw: the font, the canvas state that shapes the text and the
 * clip rectangle in device pixels. A point (x, y) maps to (a·x + c·y + e, b·x + d·y + f). */
typedef struct UiCanvasTextRequest {
    UiTextRunStyle style;
    double a, b, c, d, e, f; /* current transform */
    double x, y;             /* text position, user space */
    double max_width;        /* 0 for none */
    double line_width;       /* > 0 */
    double miter_limit;      /* > 0 */
    double clip_x0, clip_y0, clip_x1, clip_y1;
    uint32_t mode;           /* 0 fill, 1 stroke, 2 measure only (no pieces, the ink box filled) */
    uint32_t text_align;     /* 0 left/start, 1 center, 2 right/end */
    uint32_t text_baseline;  /* 0 alphabetic, 1 top, 2 middle, 3 bottom, 4 hanging, 5 ideographic */
    uint32_t line_join;      /* 0 miter, 1 round, 2 bevel */
    uint32_t text_colour;    /* 0xRRGGBBAA */
    double dash_offset;
    const double* dashes;    /* may be null when dash_count is 0 */
    size_t dash_count;
    uint32_t line_cap;       /* 0 butt, 1 round, 2 square */
    uint32_t output_layout;  /* 1 pieces only; 0 a composite raster, then the pieces */
    double word_spacing;     /* added after every space, user units */
    uint32_t direction;      /* paragraph direction: 0 from the text, 1 left to right, 2 right to left */
    uint32_t shader_paint;   /* 1 for a gradient or pattern paint (0 or 1) */
    uint32_t font_kerning;   /* fontKerning: 0 'auto' (words shaped apart, as Chromium shapes them), 1 'none'
                              * (the font's kerning is not applied), 2 'normal' (kerned across spaces too) */
    uint32_t shader_colour;  /* 0xRRGGBBAA: under a shader paint, the colour glyph masks are corrected for */
} UiCanvasTextRequest;

/* Rasterises one canvas text draw into pieces (each: i32 x, i32 y, u32 w, u32 h, u32 kind, then w × h
 * coverage bytes and, for kind 1, w × h × 4 premultiplied RGBA), filling *out: the byte count, or
 * (size_t)-1 on refusal or failure. Bytes are copied only when the destination holds them all; the
 * answer is kept for the caller's second, identical call. */
size_t ui_canvas_text_rasterize(UiTextContext* context, const char* text, size_t text_length,
                                const UiCanvasTextRequest* request, UiCanvasTextRaster* out, uint8_t* destination,
                                size_t destination_length);
/* As ui_canvas_text_rasterize, for a caller that keeps what it read of answers drawn again: *serial
 * names the kept answer delivered (unique in the process), or is 0 for an answer made by this call or
 * a refusal. For a kept answer, held(user, serial) is asked first (held may be null); when it answers
 * nonzero the caller holds that answer's bytes, none are copied and *out is filled as always. The
 * pieces the caller holds sit where they sat at their first delivery: this one's are moved by the
 * change in out->left and out->top. */
size_t ui_canvas_text_rasterize_kept(UiTextContext* context, const char* text, size_t text_length,
                                     const UiCanvasTextRequest* request, UiCanvasTextRaster* out,
                                     uint64_t* serial, int (*held)(void* user, uint64_t serial), void* user,
                                     uint8_t* destination, size_t destination_length);
/* Empties the canvas text layout and raster caches; 0 does nothing. */
void ui_canvas_text_clear_caches(UiTextContext* context);

#ifdef __cplusplus
static_assert(sizeof(UiCanvasTextRaster) == 112, "UiCanvasTextRaster crosses the C boundary");
static_assert(offsetof(UiCanvasTextRaster, left) == 48 && offsetof(UiCanvasTextRaster, clipped) == 72,
              "UiCanvasTextRaster field offsets");
static_assert(sizeof(UiRasterGlyph) == 16, "UiRasterGlyph crosses the C boundary");
static_assert(sizeof(UiTextRaster) == 40 && offsetof(UiTextRaster, left) == 24, "UiTextRaster crosses the C boundary");
static_assert(sizeof(UiCanvasTextRequest) == 280 && offsetof(UiCanvasTextRequest, a) == 80 &&
                  offsetof(UiCanvasTextRequest, mode) == 200 && offsetof(UiCanvasTextRequest, dash_offset) == 224,
              "UiCanvasTextRequest crosses the C boundary");
static_assert(sizeof(UiTextParagraphRaster) == 40 && offsetof(UiTextParagraphRaster, has_colour_layer) == 24,
              "UiTextParagraphRaster crosses the C boundary");
#else
_Static_assert(sizeof(UiCanvasTextRaster) == 112, "UiCanvasTextRaster crosses the C boundary");
#endif

/* (end of glyph and text raster) */

#ifdef __cplusplus
}
#endif

#endif /* UI_WEB_UI_WEB_H */
