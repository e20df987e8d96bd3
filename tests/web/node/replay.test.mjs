// The wasm module against the native build on the same recorded terminal
// bytes: each tests/web/data/*.replay replayed through pdt-core.wasm must
// report what pdt_web_replay reported natively (its .expected file): the
// replies byte for byte and when they go out, the ending, the progress, the
// records' JSON and both CSVs.
//
//   PDT_WEB_MODULE_DIR=build/wasm/src/web node --test tests/web/node/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { loadModule, parse, replay, text } from './replay.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const dataDir = process.env.PDT_WEB_REPLAY_DATA ?? `${here}../data`;
const moduleDir = process.env.PDT_WEB_MODULE_DIR ?? `${here}../../../build/wasm/src/web`;
const m = await loadModule(moduleDir);

// What each recording is about, so that a wrong .expected cannot pass
// unnoticed: the ending and the records it must end with.
const cases = {
  'complete': { ending: 'complete', records: 5 },
  'cp1251': { ending: 'complete', records: 4 },
  'bad-checksum': { ending: 'complete', records: 5 },
  'absent-table': { ending: 'no such table', records: 0 },
  'empty-table': { ending: 'empty table', records: 0 },
  'silent-terminal': { ending: 'timed out', records: 0, detail: 'never answered' },
  'silent-mid-download': { ending: 'timed out', records: 2 },
  'stop': { ending: 'interrupted', records: 2 },
  'line-lost': { ending: 'device lost', records: 2, detail: 'the device hung up' },
  'wrong-answer': { ending: 'wrong answer', records: 0 },
};

const replays = readdirSync(dataDir).filter((f) => f.endsWith('.replay')).sort();

test('every recording has its case', () => {
  assert.deepEqual(replays.map((f) => f.replace(/\.replay$/, '')).sort(), Object.keys(cases).sort());
});

for (const file of replays) {
  const name = file.replace(/\.replay$/, '');
  test(`${name}: the same replies, ending and records as natively`, () => {
    const script = parse(readFileSync(`${dataDir}/${file}`, 'utf8'));
    const report = replay(m, script);
    const expected = new TextDecoder('utf-8', { ignoreBOM: true })
      .decode(readFileSync(`${dataDir}/${name}.expected`));
    assert.equal(report, expected);

    const ending = JSON.parse(report.match(/^ending: (.*)$/m)[1]);
    const progress = JSON.parse(report.match(/^progress: (.*)$/m)[1]);
    assert.equal(ending.ending, cases[name].ending);
    assert.equal(progress.received, cases[name].records);
    if (cases[name].detail !== undefined) assert.equal(ending.detail, cases[name].detail);
    // Every end but a lost line stops the terminal with ESC.
    const lastSent = [...report.matchAll(/^at \d+: PC> (.*)$/gm)].pop()[1].split(' ').pop();
    assert.equal(lastSent === '1b', ending.ending !== 'device lost');
  });
}

test('settings out of range give no exchange; every call takes a null handle', () => {
  const refused = [
    [9600, 9, 0, 1, 0, 1, 2, 60, -1],  // data bits
    [9600, 8, 5, 1, 0, 1, 2, 60, -1],  // parity
    [9600, 8, 0, 3, 0, 1, 2, 60, -1],  // stop bits
    [9600, 8, 0, 1, 9, 1, 2, 60, -1],  // table
    [9600, 8, 0, 1, 0, 0, 2, 60, -1],  // barcode field
    [9600, 8, 0, 1, 0, 1, 100, 60, -1],  // quantity field
    [9600, 8, 0, 1, 0, 1, 2, -1, -1],  // time-out
    [0, 8, 0, 1, 0, 1, 2, 60, -1],  // baud
  ];
  for (const settings of refused) assert.equal(m._pdt_web_exchange_new(...settings), 0, `${settings}`);
  const e = m._pdt_web_exchange_new(115200, 7, 2, 2, 8, 99, 1, 0, 0);
  assert.notEqual(e, 0);
  m._pdt_web_exchange_delete(e);

  m._pdt_web_start(0, 0);
  m._pdt_web_feed(0, 0, 5, 0);
  m._pdt_web_tick(0, 0);
  m._pdt_web_stop(0);
  assert.equal(m._pdt_web_take_output(0), 0);
  assert.equal(m._pdt_web_next_deadline(0), -1);
  assert.equal(text(m, m._pdt_web_ending(0)), '');
});

test('progress says "changed" only when something changed, and the ending stays put', () => {
  const e = m._pdt_web_exchange_new(9600, 8, 0, 1, 0, 1, 2, 60, -1);
  m._pdt_web_start(e, 0);
  assert.equal(JSON.parse(text(m, m._pdt_web_progress(e))).changed, true);
  assert.equal(JSON.parse(text(m, m._pdt_web_progress(e))).changed, false);
  m._pdt_web_tick(e, m._pdt_web_next_deadline(e));  // the opening ENQ: the countdown starts
  const progress = JSON.parse(text(m, m._pdt_web_progress(e)));
  assert.equal(progress.changed, true);
  assert.equal(typeof progress.givesUpAt, 'number');
  m._pdt_web_stop(e);
  const ending = text(m, m._pdt_web_ending(e));
  assert.equal(JSON.parse(ending).ending, 'interrupted');
  m._pdt_web_stop(e);  // harmless once ended
  m._pdt_web_tick(e, 1e9);
  assert.equal(text(m, m._pdt_web_ending(e)), ending);
  assert.equal(m._pdt_web_next_deadline(e), -1);
  m._pdt_web_exchange_delete(e);
});
