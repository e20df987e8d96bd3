// The wasm side of bench/web/web-core-bench.sh: a recorded download replayed
// through pdt-core.wasm again and again, as pdt_web_replay --bench does
// natively; prints the same JSON.
//
//   node bench/web/replay-bench.mjs MODULE_DIR FILE.replay SECONDS
import { readFileSync } from 'node:fs';
import { loadModule, parse, replay } from '../../tests/web/node/replay.mjs';

const [dir, file, seconds] = process.argv.slice(2);
const m = await loadModule(dir);
const script = parse(readFileSync(file, 'utf8'));

// Replays for `seconds`; with `format`, the records' JSON and both CSVs too.
function run(seconds, format) {
  const begin = performance.now();
  let runs = 0;
  while (performance.now() - begin < seconds * 1000) {
    replay(m, script, false, format);
    ++runs;
  }
  return { runs, ns: (performance.now() - begin) * 1e6 };
}

replay(m, script, false);  // the JIT's first pass
const plain = run(Number(seconds), false);
const formatted = run(Number(seconds) / 2, true);
const perRun = plain.ns / plain.runs;
console.log(JSON.stringify({
  runs: plain.runs,
  frames: script.frames,
  bytes: script.received,
  nsPerFrame: Number((perRun / Math.max(script.frames, 1)).toFixed(1)),
  nsPerByte: Number((perRun / Math.max(script.received, 1)).toFixed(2)),
  formatMs: Number(((formatted.ns / formatted.runs - perRun) / 1e6).toFixed(2)),
}));
