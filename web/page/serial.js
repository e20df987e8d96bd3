// The Web Serial page: choose the cradle's port, set the line, read the
// terminal with pdt-serial.mjs, show the records, save them as CSV. Every text
// that comes from the terminal is set with textContent, never parsed as HTML.
import { download, ready, PdtDownloadError } from './pdt-serial.mjs';

const $ = (id) => document.getElementById(id);
const SETTINGS_KEY = 'pdt-serial-settings';

// Why a download ended, for a person; pdt's own message follows when it has one.
const ENDINGS = {
  complete: 'All records received.',
  'empty table': 'The table is empty.',
  'timed out': 'The terminal stopped answering.',
  'never answered': 'No terminal answered: is it in its cradle, switched on and in its transfer mode?',
  'wrong answer': 'The terminal answered something unexpected.',
  interrupted: 'The download was cancelled.',
  'device lost': 'The serial device was lost.',
  'no terminal': 'No terminal answered.',
  'no such table': 'The terminal has no such table.',
  'too many records': 'The terminal sent too many records.',
  'failure on this side': 'The download failed on this computer.',
};

let port = null;
let controller = null;
let csvUrl = null;
let started = 0;
let waiting = null;  // while no terminal has answered: the last progress and the countdown's timer

// A time-out before any answer is no terminal that stopped answering.
function endingKey(result) {
  return result.ending === 'timed out' && !result.answered ? 'never answered' : result.ending;
}

// The ending for a person, with what the quantity rule found when it broke.
function endingText(result) {
  const key = endingKey(result);
  const label = ENDINGS[key] || key;
  if (!(result.badQuantities > 0)) return label;
  const field = result.suggestedQuantityField;
  return `${label} ${result.badQuantities} of the records have a quantity that is not a whole ` +
    'number (marked): does the quantity field match the terminal\'s table?' +
    (field ? ` Field ${field} holds whole numbers in every record: try ${field} as the quantity field.` : '');
}

function setState(state, text) {
  $('state').dataset.state = state;
  $('state').textContent = text;
}

function form() { return $('settings'); }

function readSettings() {
  const settings = {};
  for (const element of form().elements) {
    settings[element.name] = element.name === 'parity' ? element.value : Number(element.value);
  }
  return settings;
}

function restoreSettings() {
  try {
    const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) || '{}');
    for (const element of form().elements) {
      if (saved[element.name] !== undefined) element.value = String(saved[element.name]);
    }
  } catch { /* no storage, or a broken entry: the defaults stay */ }
}

function saveSettings() {
  try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(readSettings())); } catch { /* none */ }
}

function portName(chosen) {
  const info = chosen.getInfo ? chosen.getInfo() : {};
  if (info.usbVendorId === undefined) return 'Serial port';
  const hex = (n) => n.toString(16).padStart(4, '0');
  return `USB serial port ${hex(info.usbVendorId)}:${hex(info.usbProductId ?? 0)}`;
}

async function connect() {
  try {
    port = await navigator.serial.requestPort();
  } catch (error) {
    if (error.name !== 'NotFoundError') showReason('warn', 'No port', error.message);
    return;
  }
  $('port').textContent = portName(port);
  $('read').disabled = false;
  setState('idle', 'Ready');
}

function busy(running) {
  $('read').disabled = running || !port;
  $('connect').disabled = running;
  $('cancel').disabled = !running;
  for (const element of form().elements) element.disabled = running;
}

function showReason(kind, text, detail) {
  const reason = $('reason');
  reason.className = `reason ${kind}`;
  reason.textContent = text;
  if (detail) {
    const span = document.createElement('span');
    span.className = 'detail';
    span.textContent = detail;
    reason.append(span);
  }
  reason.hidden = false;
}

// "Waiting for the terminal… 42 s left", counted down every second until
// the terminal answers or the download ends.
function waitingText(progress) {
  if (progress.givesUpAt == null) return 'Waiting for the terminal…';
  const left = Math.max(0, Math.ceil((progress.givesUpAt - performance.now()) / 1000));
  return `Waiting for the terminal… ${left} s left`;
}

function stopCountdown() {
  if (waiting) clearInterval(waiting.timer);
  waiting = null;
}

function showProgress(progress) {
  if (progress.answered || !progress.givesUpAt) {
    stopCountdown();
  } else if (!waiting) {
    const tick = () => { $('counts').textContent = waitingText(waiting.progress); };
    waiting = { progress, timer: setInterval(tick, 1000) };
  } else {
    waiting.progress = progress;
  }
  const bar = $('progress');
  if (progress.announced) {
    bar.max = progress.announced;
    bar.value = progress.received;
    $('counts').textContent = `${progress.received} of ${progress.announced} records`;
  } else {
    bar.removeAttribute('value');
    $('counts').textContent = progress.answered ? 'Connecting…' : waitingText(progress);
  }
  const seconds = (performance.now() - started) / 1000;
  $('rate').textContent = progress.received && seconds > 0
    ? `${(progress.received / seconds).toFixed(1)} records/s` : '';
  if (progress.fileName) {
    $('file').textContent = `File: ${progress.fileName}`;
    $('file').hidden = false;
  }
  setState('receiving', progress.answered ? 'Receiving' : 'Waiting for the terminal');
}

function showRecords(records) {
  const body = $('records').tBodies[0];
  const rows = records.map((record, i) => {
    const row = document.createElement('tr');
    for (const [text, numeric] of [[String(i + 1), true], [record.barcode, false],
                                   [String(record.quantity), true]]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      if (numeric) cell.className = 'num';
      row.append(cell);
    }
    if (typeof record.quantity !== 'number') row.className = 'bad-quantity';
    return row;
  });
  body.replaceChildren(...rows);
  $('records-count').textContent = records.length ? `(${records.length})` : '';
  $('empty').hidden = records.length > 0;
}

function offerCsv(result) {
  if (csvUrl) URL.revokeObjectURL(csvUrl);
  const link = $('save-csv');
  if (!result.records.length) {
    csvUrl = null;
    link.removeAttribute('href');
    link.setAttribute('aria-disabled', 'true');
    return;
  }
  csvUrl = URL.createObjectURL(new Blob([result.csvExcel], { type: 'text/csv;charset=utf-8' }));
  const stamp = new Date().toISOString().slice(0, 19).replace(/[-:]/g, '').replace('T', '-');
  const base = (result.fileName || 'records').replace(/\.[^.]*$/, '').replace(/[^\w.-]+/g, '_');
  link.href = csvUrl;
  link.download = `${base}-${stamp}.csv`;
  link.setAttribute('aria-disabled', 'false');
}

async function read() {
  saveSettings();
  controller = new AbortController();
  busy(true);
  $('reason').hidden = true;
  $('file').hidden = true;
  showRecords([]);
  started = performance.now();
  showProgress({ answered: false, announced: null, received: 0, fileName: null });
  let result;
  try {
    result = await download(port, readSettings(), { onProgress: showProgress, signal: controller.signal });
    showReason(result.badQuantities > 0 ? 'warn' : 'ok', endingText(result));
  } catch (error) {
    if (error instanceof PdtDownloadError) {
      result = error.result;
      showReason('warn', endingText(result), error.message);
    } else {
      showReason('warn', 'The download could not be started.', `${error.name}: ${error.message}`);
    }
  } finally {
    stopCountdown();
    controller = null;
    busy(false);
    setState('idle', 'Ready');
  }
  if (result) {
    showRecords(result.records);
    offerCsv(result);
    $('progress').max = Math.max(1, result.announced || result.records.length);
    $('progress').value = result.received;
    $('counts').textContent = result.announced !== null
      ? `${result.received} of ${result.announced} records` : `${result.received} records`;
  }
}

function start() {
  restoreSettings();
  if (!('serial' in navigator)) {
    $('unsupported').hidden = false;
    $('connect').disabled = true;
    setState('offline', 'No Web Serial');
    return;
  }
  setState('idle', 'Choose the port');
  $('connect').addEventListener('click', connect);
  $('read').addEventListener('click', read);
  $('cancel').addEventListener('click', () => controller && controller.abort());
  ready().catch((error) => showReason('warn', 'The WebAssembly module did not load.', error.message));
}

start();
