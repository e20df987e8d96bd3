// The page of `pdt serve`: the device and its line settings, a download of the
// terminal's table with live progress, its records as they arrive, and the
// records saved as CSV or JSON. Plain script, no inline code (the page works
// under a strict Content-Security-Policy); every text that comes from the
// terminal is set with textContent, never parsed as HTML.
'use strict';

// Every text of the page, in Russian and English.
const TEXTS = {
  en: {
    title: 'Barcode terminal',
    device: 'Terminal',
    download: 'Download',
    read: 'Read the terminal',
    cancel: 'Cancel',
    saveCsv: 'Save CSV',
    saveXlsx: 'Save XLSX',
    saveJson: 'Save JSON',
    log: 'Exchange log',
    records: 'Records',
    number: '#',
    barcode: 'Barcode',
    quantity: 'Quantity',
    noRecords: 'No records yet. Put the terminal into its cradle, start its transfer mode and press “Read the terminal”.',
    baud: 'Speed',
    parity: 'Parity',
    dataBits: 'Data bits',
    stopBits: 'Stop bits',
    table: 'Table',
    barcodeField: 'Barcode field',
    quantityField: 'Quantity field',
    timeout: 'Time-out',
    seconds: 's',
    perSecond: 'records/s',
    left: 'left',
    file: 'File',
    parities: {none: 'none', odd: 'odd', even: 'even', mark: 'mark', space: 'space'},
    states: {
      idle: 'Ready', waiting: 'Waiting for the terminal', receiving: 'Receiving',
      offline: 'No connection to pdt serve', unknown: '…',
    },
    endings: {
      complete: 'All records received.',
      'timed out': 'The terminal stopped answering.',
      'never answered': 'No terminal answered: is it in its cradle, switched on and in its ' +
        'transfer mode?',
      'wrong answer': 'The terminal answered something unexpected.',
      interrupted: 'The download was interrupted.',
      cancelled: 'The download was cancelled.',
      'device lost': 'The serial device was lost.',
      'no terminal': 'No terminal answered.',
      'empty table': 'The table is empty.',
      'no such table': 'The terminal has no such table.',
      'too many records': 'The terminal sent too many records.',
      'failure on this side': 'The download failed on this computer.',
      'port failed': 'The serial port failed.',
    },
    badQuantities: (n) => `${n} of the records have a quantity that is not a whole number: ` +
      'does the quantity field number match the terminal\'s table?',
    suggestedField: (n) => `Field ${n} holds whole numbers in every record: try ${n} as the quantity field.`,
    startFailed: 'The download could not be started',
    cancelFailed: 'The download could not be cancelled',
    noConnection: 'pdt serve does not answer',
  },
  ru: {
    title: 'Терминал сбора данных',
    device: 'Терминал',
    download: 'Прием данных',
    read: 'Считать терминал',
    cancel: 'Отмена',
    saveCsv: 'Сохранить CSV',
    saveXlsx: 'Сохранить XLSX',
    saveJson: 'Сохранить JSON',
    log: 'Журнал обмена',
    records: 'Записи',
    number: '№',
    barcode: 'Штрих-код',
    quantity: 'Количество',
    noRecords: 'Записей пока нет. Вставьте терминал в подставку, включите режим передачи и нажмите «Считать терминал».',
    baud: 'Скорость',
    parity: 'Четность',
    dataBits: 'Биты данных',
    stopBits: 'Стоп-биты',
    table: 'Таблица',
    barcodeField: 'Поле штрих-кода',
    quantityField: 'Поле количества',
    timeout: 'Время ожидания',
    seconds: 'с',
    perSecond: 'зап./с',
    left: 'осталось',
    file: 'Файл',
    parities: {none: 'нет', odd: 'нечет', even: 'чет', mark: 'метка', space: 'пробел'},
    states: {
      idle: 'Готов', waiting: 'Ожидание терминала', receiving: 'Прием данных',
      offline: 'Нет связи с pdt serve', unknown: '…',
    },
    endings: {
      complete: 'Все записи получены.',
      'timed out': 'Терминал перестал отвечать.',
      'never answered': 'Терминал не ответил: он в подставке, включен и в режиме передачи?',
      'wrong answer': 'Терминал ответил не по протоколу.',
      interrupted: 'Прием прерван.',
      cancelled: 'Прием отменен.',
      'device lost': 'Последовательное устройство отключено.',
      'no terminal': 'Терминал не ответил.',
      'empty table': 'Таблица пуста.',
      'no such table': 'В терминале нет такой таблицы.',
      'too many records': 'Терминал передал слишком много записей.',
      'failure on this side': 'Ошибка на этом компьютере.',
      'port failed': 'Ошибка последовательного порта.',
    },
    badQuantities: (n) => `Записей, у которых количество не является целым числом: ${n}. ` +
      'Совпадает ли номер поля количества с таблицей терминала?',
    suggestedField: (n) => `В поле ${n} у всех записей целые числа: попробуйте ${n} как поле количества.`,
    startFailed: 'Не удалось начать прием',
    cancelFailed: 'Не удалось отменить прием',
    noConnection: 'pdt serve не отвечает',
  },
};

const LANG = (navigator.language || '').toLowerCase().startsWith('ru') ? 'ru' : 'en';
const T = TEXTS[LANG];

// Endings after which the download is simply over, not cut short.
const NORMAL_ENDINGS = new Set(['complete', 'empty table']);
const STATUS_EVERY_MS = 3000;
// The save links: element id and the records' format.
const SAVES = [['save-csv', 'csv'], ['save-xlsx', 'xlsx'], ['save-json', 'json']];
const STATS_EVERY_MS = 1000;
const POLL_EVERY_MS = 500;
const LOG_LINES_KEPT = 500;

const $ = (id) => document.getElementById(id);

// ---- the service's API ----

class ApiError extends Error {
  constructor(status, body) {
    super((body && (body.detail || body.error)) || `HTTP ${status}`);
    this.status = status;
  }
}

async function api(method, path, body) {
  // X-Requested-With: a header no form can send, which the service asks of
  // a request that acts with the cookie alone.
  const init = {
    method,
    headers: {Accept: 'application/json', 'X-Requested-With': 'pdt-page'},
    cache: 'no-store',
  };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const data = await response.json().catch(() => null);
  if (!response.ok) throw new ApiError(response.status, data);
  return data;
}

const downloadPath = (id) => `/api/downloads/${encodeURIComponent(id)}`;

// ---- the device and its settings ----

function setState(state) {
  const badge = $('state');
  badge.dataset.state = state;
  badge.textContent = T.states[state] || state;
}

function renderStatus(status) {
  $('version').textContent = status.version ? `pdt ${status.version}` : '';
  $('device').textContent = status.device || '';
  const s = status.settings || {};
  const rows = [
    [T.baud, s.baud],
    [T.parity, T.parities[s.parity] || s.parity],
    [T.dataBits, s.data_bits],
    [T.stopBits, s.stop_bits],
    [T.table, s.table],
    [T.barcodeField, s.barcode_field],
    [T.quantityField, s.quantity_field],
    [T.timeout, s.timeout == null ? null : `${s.timeout} ${T.seconds}`],
  ];
  const list = $('settings');
  list.replaceChildren();
  for (const [label, value] of rows) {
    if (value == null) continue;
    const item = document.createElement('div');
    const term = document.createElement('dt');
    const detail = document.createElement('dd');
    term.textContent = label;
    detail.textContent = String(value);
    item.append(term, detail);
    list.append(item);
  }
  setState(status.state || 'unknown');
}

// ---- the records table: rows appended in batches, one per animation frame ----

const table = {
  shown: 0,      // records in the table or queued for it
  queue: [],
  scheduled: false,

  reset() {
    this.shown = 0;
    this.queue = [];
    document.querySelector('#records tbody').replaceChildren();
    this.updateCount();
  },

  // Adds record `index` (1-based); a record already shown (a replayed event) is skipped.
  add(index, record) {
    if (index !== this.shown + 1) return;
    this.shown = index;
    this.queue.push(record);
    if (!this.scheduled) {
      this.scheduled = true;
      requestAnimationFrame(() => this.flush());
    }
  },

  flush() {
    this.scheduled = false;
    if (!this.queue.length) return;
    const rows = document.createDocumentFragment();
    const first = this.shown - this.queue.length + 1;
    this.queue.forEach((record, i) => rows.append(recordRow(first + i, record)));
    this.queue = [];
    document.querySelector('#records tbody').append(rows);
    this.updateCount();
  },

  updateCount() {
    $('records-count').textContent = this.shown ? `(${this.shown})` : '';
    $('empty').hidden = this.shown > 0;
  },
};

function recordRow(index, record) {
  const row = document.createElement('tr');
  const cells = [
    String(index),
    record.barcode_text != null ? record.barcode_text : record.barcode,
    record.quantity_text != null ? record.quantity_text : String(record.quantity),
  ];
  cells.forEach((text, i) => {
    const cell = document.createElement('td');
    cell.textContent = text;
    if (i !== 1) cell.className = 'num';
    row.append(cell);
  });
  // A quantity that is no whole number comes as text: the row is marked.
  if (typeof record.quantity !== 'number') row.className = 'bad-quantity';
  return row;
}

// ---- one download: followed through its event stream, or by polling ----

// The download shown: {id, ended, source (its EventSource), statsTimer, pollTimer,
// endedLooks, announced, received, fileName}.
let current = null;

function appendLog(text) {
  if (!text) return;
  const log = $('log');
  const lines = (log.textContent ? log.textContent.split('\n') : []).concat(text.split('\n'));
  log.textContent = lines.slice(-LOG_LINES_KEPT).join('\n');
}

// The end of a download or a failure: a line of the page's own words, and
// below it the service's message (English, as pdt receive words it) if any.
function showReason(text, kind, detail) {
  const reason = $('reason');
  reason.replaceChildren();
  reason.append(text || '');
  if (detail) {
    const small = document.createElement('small');
    small.className = 'detail';
    small.textContent = detail;
    reason.append(small);
  }
  reason.className = `reason ${kind || ''}`;
  reason.hidden = !text;
}

function renderProgress() {
  const {announced, received} = current;
  const bar = $('progress');
  if (announced == null) {
    bar.removeAttribute('value');  // indeterminate until the terminal announces its count
    if (current.ended) bar.value = received ? 1 : 0;
  } else {
    bar.max = Math.max(announced, 1);
    bar.value = Math.min(received, bar.max);
  }
  $('counts').textContent = announced == null ? String(received) : `${received} / ${announced}`;
}

function renderRate(download) {
  const rate = Number(download.records_per_second) || 0;
  const elapsed = Number(download.elapsed_seconds) || 0;
  // While the terminal has not answered: how long the wait still goes on.
  const left = download.seconds_left == null ? '' :
    ` · ${download.seconds_left} ${T.seconds} ${T.left}`;
  $('rate').textContent =
    `${rate.toFixed(1)} ${T.perSecond} · ${elapsed.toFixed(1)} ${T.seconds}${left}`;
}

// A time-out before any answer is no terminal that stopped answering.
function endingKey(end) {
  return end.ending === 'timed out' && end.answered === false ? 'never answered' : end.ending;
}

function renderFile(name) {
  const file = $('file');
  file.hidden = !name;
  file.textContent = name ? `${T.file}: ${name}` : '';
}

// The service's name for a saved copy: the terminal's file name and the
// download's start ("DATA-20261213-071204"), the same that its
// Content-Disposition gives.
function saveName(extension) {
  return `${current.saveName || 'records'}.${extension}`;
}

function renderButtons() {
  const running = current && !current.ended;
  $('read').disabled = Boolean(running);
  $('cancel').disabled = !running;
  const canSave = current && (current.ended || current.received > 0);
  for (const [id, format] of SAVES) {
    const link = $(id);
    link.setAttribute('aria-disabled', String(!canSave));
    if (canSave) {
      link.href = `${downloadPath(current.id)}/records?format=${format}`;
      link.download = saveName(format);
    } else {
      link.removeAttribute('href');
    }
  }
}

// Takes in a download object of the API (GET /api/downloads/{id}).
function applyDownload(download) {
  if (!current || download.id !== current.id) return;
  current.announced = download.announced;
  current.received = Math.max(current.received, download.received || 0);
  if (download.file) current.fileName = download.file;
  if (download.save_name) current.saveName = download.save_name;
  renderFile(current.fileName);
  renderRate(download);
  renderProgress();
  if (download.state === 'ended' && !current.ended) {
    // The stream brings the end itself; one that has not after a few looks
    // is given up for the records document.
    if (!current.source || ++current.endedLooks >= 3) finishFromDocument(current, download);
  }
  renderButtons();
}

async function finishFromDocument(download, end) {
  if (download.source) download.source.close();
  download.source = null;
  try {
    await loadRecords(download);
  } catch (error) {
    // The table keeps what it has.
  }
  if (current === download) finish(end);
}

function finish(end) {
  if (current.ended) return;
  current.ended = true;
  stopFollowing();
  table.flush();  // the last rows with the end, not a frame later
  current.received = Math.max(current.received, end.received || 0);
  renderProgress();
  if (NORMAL_ENDINGS.has(end.ending)) {
    showReason(T.endings[end.ending], 'ok');
  } else {
    showReason(T.endings[endingKey(end)] || end.ending || '', 'warn', end.message);
  }
  // The last figures (rate, time), the quantities' check and the service's state.
  const ended = current;
  api('GET', downloadPath(ended.id)).then((download) => {
    applyDownload(download);
    if (current === ended && download.bad_quantities > 0) {
      const label = T.endings[endingKey(download)] || download.ending || '';
      const hint = download.suggested_quantity_field
        ? ` ${T.suggestedField(download.suggested_quantity_field)}` : '';
      showReason(`${label} ${T.badQuantities(download.bad_quantities)}${hint}`, 'warn',
                 download.message);
    }
  }).catch(() => {});
  refreshStatus();
  renderButtons();
}

function stopFollowing() {
  if (current.source) current.source.close();
  current.source = null;
  clearInterval(current.statsTimer);
  clearInterval(current.pollTimer);
}

function follow() {
  current.statsTimer = setInterval(() => {
    api('GET', downloadPath(current.id)).then(applyDownload).catch(() => {});
  }, STATS_EVERY_MS);
  if (window.EventSource) {
    followEvents();
  } else {
    followByPolling();
  }
}

function followEvents() {
  const download = current;
  const source = new EventSource(`${downloadPath(download.id)}/events`);
  download.source = source;
  const on = (kind, handle) => source.addEventListener(kind, (event) => {
    if (current !== download) return;
    const data = JSON.parse(event.data);
    handle(data);
    if (kind !== 'record') appendLog(data.text);
  });
  on('file', (data) => { download.fileName = data.name; renderFile(data.name); });
  on('table', (data) => { download.announced = data.announced; renderProgress(); });
  on('record', (data) => {
    table.add(data.index, data);
    download.received = Math.max(download.received, data.index);
    renderProgress();
    if (download.received === 1) renderButtons();
  });
  on('end', (data) => finish(data));
  // The browser reconnects by itself (with Last-Event-ID) after a dropped
  // stream; only a stream that cannot be had at all turns to polling.
  source.onerror = () => {
    if (source.readyState === EventSource.CLOSED && current === download && !download.ended) {
      download.source = null;
      followByPolling();
    }
  };
}

function followByPolling() {
  const download = current;
  let busy = false;
  download.pollTimer = setInterval(async () => {
    if (busy || current !== download) return;
    busy = true;
    try {
      const state = await api('GET', downloadPath(download.id));
      await loadRecords(download);
      applyDownload(state);
    } catch (error) {
      // The next tick tries again.
    } finally {
      busy = false;
    }
  }, POLL_EVERY_MS);
}

// The records document of the download, added to the table from the first not shown.
async function loadRecords(download) {
  const records = await api('GET', `${downloadPath(download.id)}/records`);
  if (current !== download || !Array.isArray(records)) return;
  records.forEach((record, i) => table.add(i + 1, record));
  download.received = Math.max(download.received, records.length);
}

// Shows download `download` (an API download object), following it while it runs.
function attach(download) {
  if (current) stopFollowing();
  current = {
    id: download.id, ended: false, source: null, statsTimer: null, pollTimer: null, endedLooks: 0,
    announced: download.announced, received: 0, fileName: download.file,
    saveName: download.save_name,
  };
  table.reset();
  $('log').textContent = '';
  showReason('');
  renderFile(download.file);
  renderProgress();
  renderButtons();
  // A download that ended before the page saw it is finished from its
  // records document (applyDownload); a running one is followed.
  applyDownload(download);
  if (download.state !== 'ended') follow();
}

// ---- the buttons ----

async function startDownload() {
  $('read').disabled = true;
  showReason('');
  try {
    const download = await api('POST', '/api/downloads', {});
    attach(download);
    refreshStatus();
  } catch (error) {
    showReason(`${T.startFailed}: ${error.message}`, 'warn');
    renderButtons();
  }
}

async function cancelDownload() {
  if (!current || current.ended) return;
  $('cancel').disabled = true;
  try {
    await api('POST', `${downloadPath(current.id)}/cancel`);
  } catch (error) {
    if (error.status !== 409) {  // 409: it ended meanwhile, its end arrives by itself
      showReason(`${T.cancelFailed}: ${error.message}`, 'warn');
      renderButtons();
    }
  }
}

// ---- the service's state, kept fresh (another client may start a download) ----

async function refreshStatus() {
  try {
    const status = await api('GET', '/api/status');
    renderStatus(status);
    // A bridge without XLSX offers none.
    $('save-xlsx').hidden = status.formats && !status.formats.includes('xlsx');
    const id = status.download;
    if (id != null && (!current || current.id !== String(id))) {
      if (!current || current.ended) attach(await api('GET', downloadPath(id)));
    }
  } catch (error) {
    setState('offline');
  }
}

function translatePage() {
  document.documentElement.lang = LANG;
  for (const element of document.querySelectorAll('[data-t]')) {
    element.textContent = T[element.dataset.t];
  }
  document.title = `pdt · ${T.title}`;
}

function init() {
  translatePage();
  setState('unknown');
  table.reset();
  $('read').addEventListener('click', startDownload);
  $('cancel').addEventListener('click', cancelDownload);
  for (const [id] of SAVES) {
    $(id).addEventListener('click', (event) => {
      if ($(id).getAttribute('aria-disabled') === 'true') event.preventDefault();
    });
  }
  refreshStatus();
  setInterval(refreshStatus, STATUS_EVERY_MS);
}

document.addEventListener('DOMContentLoaded', init);
