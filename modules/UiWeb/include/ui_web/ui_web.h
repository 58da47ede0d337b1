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

/* ============================================================================================== */
/* Style engine                                                                                   */
/* ============================================================================================== */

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
 * baseline (in x), 5 a cell area; positions in the box table's coordinate space. */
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
 * and writes node_count box records. tracks may be null when track_count is 0. Returns 0, or -1
 * for a wrong stride, a parent index not below node_count, a track range beyond track_count, a
 * null table, a non-finite available size or a tree more than 512 boxes deep. Nothing is kept
 * between calls. */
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

/* The contract version the library was built with (40). */
uint32_t taffy_c_contract_version(void);

/* (end of layout engine) */

/* ============================================================================================== */
/* Fonts                                                                                          */
/* ============================================================================================== */

/* (end of fonts) */

/* ============================================================================================== */
/* Text engine                                                                                    */
/* ============================================================================================== */

/* (end of text engine) */

/* ============================================================================================== */
/* Glyph and text raster                                                                          */
/* ============================================================================================== */

/* (end of glyph and text raster) */

#ifdef __cplusplus
}
#endif

#endif /* UI_WEB_UI_WEB_H */
