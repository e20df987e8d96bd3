// The C interface of the WebAssembly module (pdt-core.wasm) that the web
// page's JavaScript library drives: one download exchange (core's
// DownloadExchange) fed with the bytes Web Serial reads, and the records as
// `pdt` writes them (the same record view, CSV and JSON code).
//
// Handles are pointers into the module's memory. Texts returned are UTF-8,
// owned by the exchange and valid until the next call on that exchange.
// Times are the page's clock in milliseconds (performance.now()). No call
// throws: a failure inside ends the exchange as a failure on this side.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PdtWebExchange PdtWebExchange;

// Line and protocol settings as the INI keeps them: parity 0 none, 1 odd,
// 2 even (3 mark and 4 space exist on serial ports, not in Web Serial);
// table = c_FormNum, barcodeField = c_CodeFldNum, quantityField = c_CountFldNum.
// waitSeconds < 0: no waiting (the time-out counts from the opening ENQ);
// 0: repeat the opening until a terminal answers, without limit; n > 0: for
// at most n seconds. Null when a setting is out of range.
PdtWebExchange* pdt_web_exchange_new(int32_t baud, int32_t dataBits, int32_t parity,
                                     int32_t stopBits, int32_t table, int32_t barcodeField,
                                     int32_t quantityField, int32_t timeoutSeconds,
                                     int32_t waitSeconds);
void pdt_web_exchange_delete(PdtWebExchange* exchange);

void pdt_web_start(PdtWebExchange* exchange, double nowMs);
void pdt_web_feed(PdtWebExchange* exchange, const uint8_t* data, int32_t count, double nowMs);
void pdt_web_tick(PdtWebExchange* exchange, double nowMs);
void pdt_web_stop(PdtWebExchange* exchange);                             // a cancel
void pdt_web_line_lost(PdtWebExchange* exchange, const char* reason);  // the port failed
void pdt_web_send_failed(PdtWebExchange* exchange);                    // a write failed

// 1 once after each start: drop what the page has read but not fed.
int32_t pdt_web_take_drop_input(PdtWebExchange* exchange);
// The bytes to write now: their count; pdt_web_output points at them.
int32_t pdt_web_take_output(PdtWebExchange* exchange);
const uint8_t* pdt_web_output(PdtWebExchange* exchange);
// When pdt_web_tick is due next, or -1 (only bytes move it on).
double pdt_web_next_deadline(PdtWebExchange* exchange);

// The progress so far, JSON:
// {"answered":bool,"fileName":string|null,"announced":int|null,"fields":int,
//  "received":int,"givesUpAt":ms|null,"changed":bool}
// "changed": something new since the last call (the page redraws then only).
const char* pdt_web_progress(PdtWebExchange* exchange);
// "" while it runs; then JSON {"ending":"complete"|"timed out"|..., the name
// `pdt` reports, "message":"why, in pdt's words, or empty","detail":string,
// "complete":bool,"badQuantities":int (records whose quantity is no 32-bit
// whole number),"suggestedQuantityField":int|null (then: the first other
// field that held a whole number in every record, as `pdt receive` offers)}.
const char* pdt_web_ending(PdtWebExchange* exchange);

// The records received, as `pdt receive` writes them: JSON (its array of
// record objects: barcode, quantity, barcode_hex/quantity_hex where the bytes
// are not text) and CSV (excel != 0: ';', a byte-order mark, as --csv-excel).
const char* pdt_web_records_json(PdtWebExchange* exchange);
const char* pdt_web_records_csv(PdtWebExchange* exchange, int32_t excel);

#ifdef __cplusplus
}
#endif
