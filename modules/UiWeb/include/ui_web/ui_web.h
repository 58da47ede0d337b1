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

/* Payload contract version of this library (40). */
int32_t ui_web_contract_version(void);
/* Compute styles for one JSON style request. Copies the payload into out when out is non-null and
 * capacity is large enough; returns the payload length either way, -1 on failure. *ticket_out gets 0
 * first, then the ticket under which ui_style_last_payload can fetch the payload. timestamp is the
 * frame's animation time in milliseconds. */
int64_t ui_style_compute(const uint8_t* request, uint64_t request_length, uint8_t* out, uint64_t capacity,
                         uint64_t* ticket_out, double timestamp);
/* The payload published under a ticket; -1 when the ticket names none. */
int64_t ui_style_last_payload(uint64_t ticket, uint8_t* out, uint64_t capacity);
/* The JSON array of the style rows' property names (the column order). */
int64_t ui_style_property_names(uint8_t* out, uint64_t capacity);
/* Forget a client and its retained state; 0 does nothing. */
void ui_style_release_client(uint64_t client);
/* Style an element left unstyled by the last full pass, with its unstyled ancestors: JSON
 * [[nodeId,row],...]; -2 when there is no answer, -1 on failure. */
int64_t ui_style_resolve_undisplayed(uint64_t client, uint64_t token, uint64_t node_id, uint8_t* out, uint64_t capacity);

/* (end of style engine) */

/* ============================================================================================== */
/* Layout engine                                                                                  */
/* ============================================================================================== */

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
