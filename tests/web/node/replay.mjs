// Recorded terminal bytes through the wasm module's C interface (pdt_web.h)
// on a fake clock: the same steps, and the same report, as the native
// pdt_web_replay (web_replay.cpp), so that the two can be compared byte for
// byte through the .expected files.
//
// A .replay file is a transcript of `pdt receive --transcript` (lines
// "HH:MM:SS.mmm PC>  05", "HH:MM:SS.mmm <T   06", "... # note") with lines
// of its own:
//   = settings BAUD DATABITS PARITY STOPBITS TABLE BARCODEFIELD QUANTITYFIELD TIMEOUT WAIT
//   = stop              the page stops the exchange (a cancel)
//   = lost REASON       the port failed
// The steps: start at 0 ms; before each terminal line, run the clock to the
// exchange's deadlines until it has sent as many bytes as the transcript
// shows the PC sent by then, then feed the line 1 ms later; after the last
// line, run the clock until the exchange ends (a silent terminal ends by its
// time-out this way).
import { readFileSync } from 'node:fs';

// Loads the module the wasm preset built (pdt-core.mjs + pdt-core.wasm in `dir`).
export async function loadModule(dir) {
  const { default: create } = await import(new URL('pdt-core.mjs', `file://${dir}/`).href);
  return create({ wasmBinary: readFileSync(`${dir}/pdt-core.wasm`) });
}

// The module's texts are UTF-8; a byte-order mark (the Excel CSV's) is kept.
const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });
export function text(m, ptr) {
  if (!ptr) return '';
  const heap = m.HEAPU8;
  let end = ptr;
  while (heap[end] !== 0) end++;
  return utf8.decode(heap.subarray(ptr, end));
}

export function parse(source) {
  const script = { settings: [9600, 8, 0, 1, 0, 1, 2, 60, -1], steps: [], recordedEnding: '',
                   frames: 0, received: 0 };
  const hex = (words) => words.map((w) => parseInt(w, 16));
  for (const raw of source.split('\n')) {
    const words = raw.replace(/\r$/, '').trim().split(/\s+/);
    if (words[0] === '=') {
      if (words[1] === 'settings') script.settings = words.slice(2, 11).map(Number);
      else if (words[1] === 'stop') script.steps.push({ kind: 'stop' });
      else if (words[1] === 'lost') script.steps.push({ kind: 'lost', text: words.slice(2).join(' ') });
      continue;
    }
    if (words[1] === 'PC>') {
      const bytes = hex(words.slice(2));
      script.frames += bytes.filter((b) => b === 0x06).length;
      script.steps.push({ kind: 'sent', bytes });
    } else if (words[1] === '<T') {
      const bytes = hex(words.slice(2));
      script.received += bytes.length;
      script.steps.push({ kind: 'received', bytes: Uint8Array.from(bytes) });
    } else if (words[1] === '#') {
      const note = raw.replace(/\r$/, '').split(' # ').slice(1).join(' # ').trim();
      if (note.startsWith('ended: ')) script.recordedEnding = note.slice(7);
    }
  }
  return script;
}

const hexText = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');

// One run of the script: the report, or with `report` false nothing (the
// benchmark, which with `format` still has the records written).
export function replay(m, script, report = true, format = false) {
  const e = m._pdt_web_exchange_new(...script.settings);
  if (!e) return report ? 'settings refused\n' : '';
  let out = '';
  const sent = [];
  let now = 0;
  const at = () => `at ${now.toFixed(0)}: `;
  const collect = () => {
    if (m._pdt_web_take_drop_input(e) && report) out += `${at()}drop input\n`;
    const count = m._pdt_web_take_output(e);
    if (count > 0) {
      const ptr = m._pdt_web_output(e);
      const bytes = m.HEAPU8.slice(ptr, ptr + count);
      for (const b of bytes) sent.push(b);
      if (report) out += `${at()}PC> ${hexText(bytes)}\n`;
    }
  };
  const ended = () => m.HEAPU8[m._pdt_web_ending(e)] !== 0;
  const runClock = (done) => {
    for (let guard = 0; guard < 100000 && !done() && !ended(); ++guard) {
      const due = m._pdt_web_next_deadline(e);
      if (due < 0) break;
      now = Math.max(now, due);
      m._pdt_web_tick(e, now);
      collect();
    }
  };

  m._pdt_web_start(e, now);
  collect();
  let recorded = 0;
  const recordedWire = [];
  const buffer = m._malloc(Math.max(1, ...script.steps.map((s) => s.bytes?.length ?? 0)));
  for (const step of script.steps) {
    if (step.kind === 'sent') {
      recorded += step.bytes.length;
      recordedWire.push(...step.bytes);
    } else if (step.kind === 'received') {
      runClock(() => sent.length >= recorded);
      now += 1;
      if (report) out += `${at()}<T ${hexText(step.bytes)}\n`;
      m.HEAPU8.set(step.bytes, buffer);
      m._pdt_web_feed(e, buffer, step.bytes.length, now);
      collect();
    } else if (step.kind === 'stop') {
      runClock(() => sent.length >= recorded);
      if (report) out += `${at()}stop\n`;
      m._pdt_web_stop(e);
      collect();
    } else if (step.kind === 'lost') {
      if (report) out += `${at()}line lost\n`;
      const size = m.lengthBytesUTF8(step.text) + 1;
      const reason = m._malloc(size);
      m.stringToUTF8(step.text, reason, size);
      m._pdt_web_line_lost(e, reason);
      m._free(reason);
      collect();
    }
  }
  m._free(buffer);
  runClock(() => false);
  if (report) {
    const ending = text(m, m._pdt_web_ending(e));
    out += `ending: ${ending}\n`;
    out += `progress: ${text(m, m._pdt_web_progress(e))}\n`;
    const same = sent.length === recordedWire.length && sent.every((b, i) => b === recordedWire[i]);
    out += `wire as recorded: ${same ? 'yes' : 'no'}\n`;
    if (script.recordedEnding) {
      const name = `{"ending":"${script.recordedEnding}"`;
      out += `ending as recorded: ${ending.startsWith(name) ? 'yes' : 'no'}\n`;
    }
    out += `json:\n${text(m, m._pdt_web_records_json(e))}`;
    out += `csv:\n${text(m, m._pdt_web_records_csv(e, 0))}`;
    out += `csv-excel:\n${text(m, m._pdt_web_records_csv(e, 1))}`;
  } else if (format) {
    text(m, m._pdt_web_records_json(e));
    text(m, m._pdt_web_records_csv(e, 0));
    text(m, m._pdt_web_records_csv(e, 1));
  }
  m._pdt_web_exchange_delete(e);
  return out;
}
