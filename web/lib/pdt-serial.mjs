// Reads the records of a Zebex Z-2030 terminal over Web Serial: the
// terminal's exchange is pdt's own core compiled to WebAssembly
// (pdt-core.wasm, beside this file), so a page downloads byte for byte as
// `pdt receive` does, and its CSV and JSON are pdt's too.
//
// This file only moves bytes and time between a SerialPort and the module:
// every protocol rule (time-outs, repeats, endings) lives in the module.
import createPdtCore from './pdt-core.mjs';

// The settings `pdt receive` starts from (9600 8N1, table 0, barcode in the
// first field, quantity in the second, 60 s of silence).
export const defaultSettings = Object.freeze({
  baudRate: 9600,
  dataBits: 8,
  parity: 'none',
  stopBits: 1,
  table: 0,
  barcodeField: 1,
  quantityField: 2,
  timeout: 60,
  wait: false,
});

// The INI's parity codes (iParity); Web Serial knows the first three only.
const PARITY_CODES = { none: 0, odd: 1, even: 2, mark: 3, space: 4 };
const WEB_SERIAL_PARITIES = ['none', 'odd', 'even'];

// Read errors after which Web Serial gives the port a new `readable`: the
// byte in error is lost, the line itself is fine. The native port notes such
// errors and reads on; so does this library.
const LINE_ERRORS = new Set(['ParityError', 'FramingError', 'BreakError', 'BufferOverrunError']);

const ESC = 0x1b;

// ---- the module: loaded once per page (or Node process) ----

let corePromise = null;

function isNode() {
  return typeof process !== 'undefined' && !!(process.versions && process.versions.node);
}

async function loadCore() {
  const wasmUrl = new URL('./pdt-core.wasm', import.meta.url);
  const options = {};
  if (wasmUrl.protocol === 'file:' && isNode()) {
    // Node's fetch cannot read file: URLs; the module takes the bytes instead.
    const fsName = 'node:fs/promises';
    const { readFile } = await import(/* @vite-ignore */ /* webpackIgnore: true */ fsName);
    options.wasmBinary = await readFile(wasmUrl);
  } else {
    options.locateFile = (name) => new URL(name, import.meta.url).href;
  }
  return createPdtCore(options);
}

/** Loads the WebAssembly module now rather than at the first download. */
export function ready() {
  if (!corePromise) {
    corePromise = loadCore();
    corePromise.catch(() => { corePromise = null; });  // a later call tries again
  }
  return corePromise;
}

// ---- errors ----

/** A download that did not end complete: `name` is the ending pdt reports. */
export class PdtDownloadError extends Error {
  constructor(result, options) {
    super(result.message || result.ending, options);
    this.name = result.ending;
    this.ending = result.ending;
    this.detail = result.detail;
    this.result = result;
    this.records = result.records;
  }
}

function settingError(setting, value, why) {
  const error = new RangeError(`${setting} ${JSON.stringify(value)}: ${why}`);
  error.setting = setting;
  return error;
}

// ---- settings ----

function normalise(settings) {
  const s = { ...defaultSettings };
  for (const [key, value] of Object.entries(settings || {})) {
    if (!(key in defaultSettings)) throw settingError(key, value, 'no such setting');
    if (value !== undefined) s[key] = value;
  }
  if (typeof s.parity === 'number') {
    s.parity = Object.keys(PARITY_CODES).find((name) => PARITY_CODES[name] === s.parity) ?? s.parity;
  }
  if (s.parity === 'mark' || s.parity === 'space') {
    throw settingError('parity', s.parity, 'Web Serial has no mark or space parity; set the terminal ' +
                       'and the page to none, odd or even (or read it with pdt receive)');
  }
  if (!WEB_SERIAL_PARITIES.includes(s.parity)) {
    throw settingError('parity', s.parity, 'one of none, odd, even');
  }
  if (s.dataBits !== 7 && s.dataBits !== 8) {
    throw settingError('dataBits', s.dataBits, 'Web Serial has 7 or 8 data bits only');
  }
  if (s.stopBits !== 1 && s.stopBits !== 2) {
    throw settingError('stopBits', s.stopBits, 'Web Serial has 1 or 2 stop bits');
  }
  for (const key of ['baudRate', 'table', 'barcodeField', 'quantityField', 'timeout']) {
    if (!Number.isInteger(s[key])) throw settingError(key, s[key], 'a whole number');
  }
  if (!(s.wait === false || s.wait === true || (Number.isInteger(s.wait) && s.wait > 0))) {
    throw settingError('wait', s.wait, 'false, true (without limit) or a number of seconds');
  }
  return s;
}

// The module's arguments, in the order pdt_web_exchange_new takes them.
function exchangeArguments(s) {
  return [s.baudRate, s.dataBits, PARITY_CODES[s.parity], s.stopBits, s.table, s.barcodeField,
          s.quantityField, s.timeout, s.wait === false ? -1 : s.wait === true ? 0 : s.wait];
}

const ARGUMENT_NAMES = ['baudRate', 'dataBits', 'parity', 'stopBits', 'table', 'barcodeField',
                        'quantityField', 'timeout', 'wait'];

// ---- one exchange in the module ----

class Exchange {
  constructor(core, s) {
    this.core = core;
    const args = exchangeArguments(s);
    this.handle = core._pdt_web_exchange_new(...args);
    if (!this.handle) {
      // The module knows the ranges; find the setting it refused by trying
      // each one alone on the defaults.
      const defaults = exchangeArguments(defaultSettings);
      for (let i = 0; i < args.length; i++) {
        const one = defaults.slice();
        one[i] = args[i];
        const probe = core._pdt_web_exchange_new(...one);
        if (probe) { core._pdt_web_exchange_delete(probe); continue; }
        throw settingError(ARGUMENT_NAMES[i], s[ARGUMENT_NAMES[i]], 'out of range');
      }
      throw settingError('settings', s, 'out of range together');
    }
    this.buffer = 0;
    this.bufferSize = 0;
  }

  delete() {
    if (this.buffer) this.core._free(this.buffer);
    this.core._pdt_web_exchange_delete(this.handle);
    this.handle = 0;
  }

  text(pointer) {
    if (!pointer) return '';
    const heap = this.core.HEAPU8;
    let end = pointer;
    while (heap[end]) end++;
    // ignoreBOM keeps the byte-order mark that begins the CSV for Excel.
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(heap.subarray(pointer, end));
  }

  start(now) { this.core._pdt_web_start(this.handle, now); }
  tick(now) { this.core._pdt_web_tick(this.handle, now); }
  stop() { this.core._pdt_web_stop(this.handle); }
  sendFailed() { this.core._pdt_web_send_failed(this.handle); }

  feed(chunks, now) {
    let count = 0;
    for (const chunk of chunks) count += chunk.length;
    if (count === 0) return;
    if (count > this.bufferSize) {
      if (this.buffer) this.core._free(this.buffer);
      this.bufferSize = Math.max(count, 4096);
      this.buffer = this.core._malloc(this.bufferSize);
    }
    let at = this.buffer;
    for (const chunk of chunks) {
      this.core.HEAPU8.set(chunk, at);
      at += chunk.length;
    }
    this.core._pdt_web_feed(this.handle, this.buffer, count, now);
  }

  lineLost(reason) {
    const bytes = new TextEncoder().encode(reason + '\0');
    const pointer = this.core._malloc(bytes.length);
    this.core.HEAPU8.set(bytes, pointer);
    this.core._pdt_web_line_lost(this.handle, pointer);
    this.core._free(pointer);
  }

  takeDropInput() { return this.core._pdt_web_take_drop_input(this.handle) !== 0; }

  takeOutput() {
    const count = this.core._pdt_web_take_output(this.handle);
    if (count <= 0) return null;
    const pointer = this.core._pdt_web_output(this.handle);
    return this.core.HEAPU8.slice(pointer, pointer + count);
  }

  nextDeadline() {
    const deadline = this.core._pdt_web_next_deadline(this.handle);
    return deadline < 0 ? null : deadline;
  }

  progress() { return JSON.parse(this.text(this.core._pdt_web_progress(this.handle))); }

  ending() {
    const text = this.text(this.core._pdt_web_ending(this.handle));
    return text ? JSON.parse(text) : null;
  }

  recordsJson() { return this.text(this.core._pdt_web_records_json(this.handle)); }
  recordsCsv(excel) { return this.text(this.core._pdt_web_records_csv(this.handle, excel ? 1 : 0)); }
}

// ---- the port's reading side ----

// Reads the port on its own, into `inbox`, and wakes the exchange: chunks
// are fed in batches, however Web Serial cuts them. A line error (parity,
// framing, overrun, break) ends the stream Web Serial gave; it offers a new
// one, which the reader takes and reads on.
class PortReader {
  constructor(port, wake) {
    this.port = port;
    this.wake = wake;
    this.inbox = [];
    this.lineErrors = [];
    this.lost = null;      // why the port stopped reading, when it did by itself
    this.reader = null;
    this.closing = false;
    this.done = this.run();
  }

  async run() {
    while (!this.closing) {
      const readable = this.port.readable;
      if (!readable) {
        this.fail('the port can no longer be read');
        return;
      }
      this.reader = readable.getReader();
      try {
        for (;;) {
          const { value, done } = await this.reader.read();
          if (done) {
            if (!this.closing) this.fail('end of file');
            return;
          }
          if (value && value.length) {
            this.inbox.push(value);
            this.wake();
          }
        }
      } catch (error) {
        if (this.closing) return;
        if (!LINE_ERRORS.has(error && error.name)) {
          this.fail((error && error.message) || String(error));
          return;
        }
        this.lineErrors.push(error.name);
      } finally {
        this.reader.releaseLock();
        this.reader = null;
      }
    }
  }

  fail(reason) {
    this.lost = reason;
    this.wake();
  }

  take() {
    const chunks = this.inbox;
    this.inbox = [];
    return chunks;
  }

  drop() { this.inbox = []; }

  // Ends reading and releases the lock; the stream is left to port.close().
  async close() {
    this.closing = true;
    if (this.reader) {
      try { await this.reader.cancel(); } catch { /* the stream had failed already */ }
    }
    await this.done;
  }
}

// ---- waiting without polling ----

// One wake-up at a time: the reader's data, the abort, or the exchange's
// next deadline, whichever comes first.
class Waker {
  constructor() { this.arm(); }
  arm() { this.promise = new Promise((resolve) => { this.resolve = resolve; }); }
  wake = () => this.resolve();
  async until(deadline, now) {
    let timer = null;
    if (deadline !== null) timer = setTimeout(this.wake, Math.max(0, deadline - now()));
    await this.promise;
    if (timer !== null) clearTimeout(timer);
    this.arm();
  }
}

function clock() { return performance.now(); }

// How often progress is shown at most while records stream in: at 115200
// baud the port hands over a frame in several reads, and a page that redrew
// for each would redraw tens of thousands of times for one table. The
// terminal's answer, the table's size and the end are shown at once; a
// change held back is shown when its time comes even if no byte follows.
const PROGRESS_EVERY_MS = 100;

class ProgressPace {
  pending = null;       // a change not shown yet
  last = null;          // the last progress shown
  lastAt = -Infinity;   // when it was shown

  due(now, ended) {
    if (this.pending === null) return false;
    if (ended || this.last === null) return true;
    if (this.pending.answered !== this.last.answered) return true;
    if (this.pending.announced !== this.last.announced) return true;
    return now - this.lastAt >= PROGRESS_EVERY_MS;
  }

  take(now) {
    const progress = this.pending;
    this.pending = null;
    this.last = progress;
    this.lastAt = now;
    return progress;
  }

  // The exchange's deadline, or sooner when a held-back change falls due.
  nextDue(deadline) {
    if (this.pending === null) return deadline;
    const due = this.lastAt + PROGRESS_EVERY_MS;
    return deadline === null ? due : Math.min(deadline, due);
  }
}

// ---- the download ----

/**
 * Downloads the terminal's table through `port` (a Web Serial SerialPort or
 * any object shaped like one). Opens the port with the settings, closes it
 * at the end. See pdt-serial.d.ts.
 */
export async function download(port, settings = {}, { onProgress, signal } = {}) {
  const s = normalise(settings);
  if (signal && signal.aborted) throw interruptedBeforeOpen(signal);
  const core = await ready();
  const exchange = new Exchange(core, s);
  try {
    await port.open({ baudRate: s.baudRate, dataBits: s.dataBits, parity: s.parity,
                      stopBits: s.stopBits, flowControl: 'none' });
  } catch (error) {
    exchange.delete();
    throw error;
  }
  try {
    return await run(port, exchange, { onProgress, signal });
  } finally {
    exchange.delete();
  }
}

function interruptedBeforeOpen(signal) {
  const result = { ending: 'interrupted', message: 'interrupted before the port was opened',
                   detail: '', complete: false, records: [], csv: '', csvExcel: '', json: '[]',
                   lineErrors: [], answered: false, fileName: null, announced: null,
                   received: 0, badQuantities: 0, suggestedQuantityField: null };
  return new PdtDownloadError(result, { cause: signal.reason });
}

async function run(port, exchange, { onProgress, signal }) {
  let writer;
  try {
    writer = port.writable.getWriter();
  } catch (error) {
    // An open port without a writable stream: nothing was sent or locked.
    try { await port.close(); } catch { /* the error above is the one to report */ }
    throw error;
  }
  const waker = new Waker();
  const reader = new PortReader(port, waker.wake);
  let aborted = false;
  let thrown = null;        // what onProgress threw
  let escSent = false;
  const shown = new ProgressPace();
  const onAbort = () => { aborted = true; waker.wake(); };
  if (signal) {
    signal.addEventListener('abort', onAbort);
    if (signal.aborted) onAbort();  // while the module loaded or the port opened
  }

  // What the exchange wants done after each call: input dropped, bytes
  // sent, progress shown (when something changed, paced: ProgressPace).
  async function settle() {
    for (;;) {
      if (exchange.takeDropInput()) reader.drop();
      const output = exchange.takeOutput();
      if (!output) break;
      try {
        await writer.write(output);
        if (output[output.length - 1] === ESC) escSent = true;
      } catch {
        exchange.sendFailed();
      }
    }
    if (onProgress && thrown === null) {
      const progress = exchange.progress();
      if (progress.changed) {
        delete progress.changed;
        shown.pending = progress;
      }
      if (shown.due(clock(), exchange.ending() !== null)) {
        try {
          onProgress(shown.take(clock()));
        } catch (error) {
          thrown = error;
          exchange.stop();
          await settle();
        }
      }
    }
  }

  let ending = null;
  try {
    exchange.start(clock());
    await settle();
    while (!(ending = exchange.ending())) {
      await waker.until(shown.nextDue(exchange.nextDeadline()), clock);
      if (aborted) {
        exchange.stop();
      } else {
        const chunks = reader.take();
        if (chunks.length) exchange.feed(chunks, clock());
        if (reader.lost !== null && !exchange.ending()) exchange.lineLost(reader.lost);
        const deadline = exchange.nextDeadline();
        if (deadline !== null && clock() >= deadline && !exchange.ending()) exchange.tick(clock());
      }
      await settle();
    }
  } catch (error) {
    // A failure of this library or the module: the terminal still gets its ESC.
    if (!exchange.ending()) {
      exchange.stop();
      try { await settle(); } catch { /* the first error is the one to report */ }
    }
    thrown = thrown ?? error;
  } finally {
    if (signal) signal.removeEventListener('abort', onAbort);
    if (!escSent && reader.lost === null) {
      // Every way out tells the terminal to stop, even one the exchange did
      // not end itself (an exception above).
      try { await writer.write(Uint8Array.of(ESC)); } catch { /* nothing more to do */ }
    }
    writer.releaseLock();
    await reader.close();
    try { await port.close(); } catch { /* a lost device cannot be closed cleanly */ }
  }

  if (thrown !== null) throw thrown;
  ending = exchange.ending();
  const progress = exchange.progress();
  const json = exchange.recordsJson();
  const result = {
    ending: ending.ending,
    message: ending.message,
    detail: ending.detail,
    complete: ending.complete,
    answered: progress.answered,
    fileName: progress.fileName,
    announced: progress.announced,
    received: progress.received,
    records: JSON.parse(json || '[]'),
    json,
    csv: exchange.recordsCsv(false),
    csvExcel: exchange.recordsCsv(true),
    lineErrors: reader.lineErrors,
    badQuantities: ending.badQuantities,
    suggestedQuantityField: ending.suggestedQuantityField,
  };
  if (!result.complete) throw new PdtDownloadError(result, aborted && signal ? { cause: signal.reason } : undefined);
  return result;
}
