#!/usr/bin/python3
"""The Web Serial library and page in headless Chromium, against `pdt receive`.

    browser_test.py --pdt PATH/pdt --web DIR --readme web/README.md --out DIR

DIR holds what is installed into dist/web (the module, pdt-serial.mjs, the
page). Each case plays the same simulated terminal (`pdt simulate`) twice:
once for `pdt receive` (its JSON, CSV, transcript and ending), once for the
library in the page, whose stand-in SerialPort reaches the simulator's pty
through a WebSocket relay. Records, CSV, the bytes on the wire both ways and
the ending must be the same; where the page ends early on purpose (a cancel,
a throwing callback) what it got must be the start of what receive got, and
its last byte an ESC. Every case checks that the port was closed with both
stream locks released. Then the page itself (Connect, Read, the table, Save
CSV) and the README's example, run as written.

Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium, chromedriver,
Selenium or websockets here; no module built).
"""
import argparse
import functools
import http.server
import json
import os
import re
import signal
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'browser'))

import serve_page_test as bench  # noqa: E402  (processes, the browser, checks)
from serve_page_test import Failure, check  # noqa: E402

SKIP = 77
QUANTITY_FIELD = 3  # the simulator's generated records: barcode;name;quantity
ESC = 0x1B

try:
    from browser_relay import Relay
except ImportError as error:
    Relay = None
    RELAY_ERROR = error


# ---- the cases ----

class Case:
    def __init__(self, name, simulator=(), settings=None, ending='complete', *, receive=(),
                 faults=None, stop_at=None, like_receive=True, csv=False):
        self.name = name
        self.simulator = list(simulator)
        self.settings = {'quantityField': QUANTITY_FIELD, **(settings or {})}
        self.ending = ending
        self.receive = list(receive)    # pdt receive's options for the same settings
        self.faults = faults or {}      # the stand-in port's line error
        self.stop_at = stop_at          # ('abort' | 'throw', records received)
        self.like_receive = like_receive  # False: the page ends early on purpose
        self.csv = csv                  # held against pdt receive --format csv too


CASES = [
    Case('a few hundred records', ['--records', '300'], csv=True),
    Case('a silent terminal', ['--ignore-enqs', '1000'], {'timeout': 2}, 'timed out',
         receive=['--timeout', '2']),
    Case('a wrong handshake', ['--wrong-handshake', '2'], ending='wrong answer'),
    Case('a bad checksum', ['--records', '20', '--bad-checksum', '4'], csv=True),
    # The names as quantities: each is no whole number, field 3 is offered.
    Case('the wrong quantity field', ['--records', '20'], {'quantityField': 2}, csv=True),
    Case('an absent table', ['--table', '1'], ending='no such table'),
    Case('the line dropped', ['--records', '100', '--hangup-after', '40'], ending='device lost'),
    Case('a parity error read past', ['--records', '120'],
         faults={'lineErrorAt': 1500, 'lineError': 'ParityError'}),
    Case('a framing error read past', ['--records', '50'],
         faults={'lineErrorAt': 700, 'lineError': 'FramingError'}),
    Case('a cancel mid-download', ['--records', '400'], ending='interrupted',
         stop_at=('abort', 40), like_receive=False),
    Case('a callback that throws', ['--records', '400'], ending='Error',
         stop_at=('throw', 20), like_receive=False),
]

# Settings Web Serial cannot set: refused before the port is opened.
REFUSED = [({'parity': 'mark'}, 'parity'), ({'parity': 4}, 'parity'),
           ({'dataBits': 6}, 'dataBits'), ({'table': 99}, 'table')]


# ---- pdt receive of the same terminal ----

def transcript_bytes(path):
    """Both directions of a transcript (`PC>` and `<T` lines), how much had been
    received when the PC last sent, and the ending note."""
    sent, received, ending, before_last_send = bytearray(), bytearray(), None, 0
    with open(path, encoding='utf-8') as f:
        for line in f:
            parts = line.rstrip('\n').split(None, 2)
            if len(parts) < 2:
                continue
            if parts[1] == 'PC>':
                sent += bytes.fromhex(parts[2])
                before_last_send = len(received)
            elif parts[1] == '<T':
                received += bytes.fromhex(parts[2])
            elif parts[1] == '#' and parts[2].startswith('ended: '):
                ending = parts[2][len('ended: '):]
    return bytes(sent), bytes(received), ending, before_last_send


class Bench:
    def __init__(self, pdt, work_dir, processes):
        self.pdt = pdt
        self.work_dir = work_dir
        self.processes = processes
        self.count = 0

    def simulator(self, args):
        """A new simulated terminal on a link of its own; its path."""
        self.count += 1
        link = os.path.join(self.work_dir, f'tty{self.count}')
        self.last_transcript = os.path.join(self.work_dir, f'simulator{self.count}.txt')
        process = self.processes.start(f'simulator{self.count}',
                                       [self.pdt, 'simulate', '--link', link,
                                        '--transcript', self.last_transcript, *args])
        self.processes.first_line(process)
        return link, process

    def receive(self, case, output_format):
        """pdt receive of the case's terminal: its output, transcript, exit code and stderr."""
        link, simulator = self.simulator(case.simulator)
        out = os.path.join(self.work_dir, f'receive{self.count}.{output_format}')
        transcript = os.path.join(self.work_dir, f'receive{self.count}.txt')
        settings = case.settings
        argv = [self.pdt, 'receive', link, '-q', '--format', output_format, '-o', out,
                '--transcript', transcript, '--quantity-field', str(settings['quantityField']),
                '--table', str(settings.get('table', 0)), *case.receive]
        process = self.processes.start(f'receive{self.count}', argv)
        code = process.wait(240)
        self.processes.stop(simulator)
        partial = out + '.partial'
        text = ''
        for path in (out, partial):
            if os.path.exists(path):
                with open(path, encoding='utf-8', newline='') as f:
                    text = f.read()
        sent, received, ending, before_last_send = transcript_bytes(transcript)
        return {'output': text, 'code': code, 'sent': sent, 'received': received,
                'ending': ending, 'before_last_send': before_last_send, 'stderr': self.processes.stderr_of(f'receive{self.count}')}


# ---- the page ----

class Server:
    """The installed web files at /, this folder (the stand-in port) at /test/."""

    def __init__(self, web_dir, readme_page):
        roots = {'/test/': HERE, '/': web_dir}
        pages = {'/test/readme.html': readme_page}

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              '.mjs': 'text/javascript', '.js': 'text/javascript',
                              '.wasm': 'application/wasm', '.svg': 'image/svg+xml'}

            def do_GET(self):
                page = pages.get(self.path.split('?')[0])
                if page is None:
                    return super().do_GET()
                body = page.encode()
                self.send_response(200)
                self.send_header('Content-Type', 'text/html; charset=utf-8')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def translate_path(self, path):
                path = path.split('?')[0]
                for prefix, root in roots.items():
                    if path.startswith(prefix):
                        relative = os.path.normpath(path[len(prefix):]).lstrip('./')
                        return os.path.join(root, relative)
                return ''

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.base = f'http://127.0.0.1:{self.httpd.server_address[1]}'
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


# Runs one download in the page: the library with a stand-in port; returns
# what it resolved or rejected with and the port's state afterwards.
DOWNLOAD_SCRIPT = r'''
const [url, settings, faults, stopAt, done] = arguments;
(async () => {
  const { download } = await import('/pdt-serial.mjs');
  const { StandInPort } = await import('/test/browser_stand_in_port.mjs');
  const port = new StandInPort(url, faults);
  const controller = new AbortController();
  let calls = 0;
  const onProgress = (progress) => {
    calls++;
    if (stopAt && progress.received >= stopAt[1]) {
      if (stopAt[0] === 'abort') controller.abort();
      else throw new Error('the callback broke');
    }
  };
  // Timers the library sets while it runs: one per deadline of the exchange,
  // never a polling loop.
  let timers = 0;
  const setTimeoutBefore = window.setTimeout;
  window.setTimeout = (...args) => { timers++; return setTimeoutBefore(...args); };
  const outcome = {};
  const started = performance.now();
  try {
    const result = await download(port, settings, { onProgress, signal: controller.signal });
    outcome.resolved = true;
    outcome.name = result.ending;
    outcome.result = result;
  } catch (error) {
    outcome.resolved = false;
    outcome.name = error.name;
    outcome.message = error.message;
    outcome.setting = error.setting ?? null;
    outcome.result = error.result ?? null;
  }
  window.setTimeout = setTimeoutBefore;
  outcome.ms = performance.now() - started;
  outcome.calls = calls;
  outcome.timers = timers;
  outcome.port = { opened: port.opened, closed: port.closed, closeRefused: port.closeRefused,
                   streamsMade: port.streamsMade, events: port.events };
  done(outcome);
})().catch((error) => done({ crashed: String(error && error.stack || error) }));
'''


def run_in_page(driver, url, case_settings, faults=None, stop_at=None):
    outcome = driver.execute_async_script(DOWNLOAD_SCRIPT, url, case_settings, faults or {},
                                          list(stop_at) if stop_at else None)
    check('crashed' not in outcome, f'the page script failed: {outcome.get("crashed")}')
    return outcome


def port_released(outcome, what):
    port = outcome['port']
    check(port['closeRefused'] is None, f'{what}: close() refused: {port["closeRefused"]}')
    check(port['closed'], f'{what}: the port was not closed')


def expected_records(receive_json):
    return json.loads(receive_json or '[]')


def check_case(run, case):
    reference = run.bench.receive(case, 'json')
    reference_csv = run.bench.receive(case, 'csv')['output'] if case.csv else None
    link, simulator = run.bench.simulator(case.simulator)
    outcome = run_in_page(run.driver, run.relay.url(link), case.settings, case.faults,
                          case.stop_at)
    session = run.relay.last_session()
    session.ended.wait(10)
    run.processes.stop(simulator)
    port_released(outcome, case.name)
    check(outcome['name'] == case.ending,
          f'{case.name}: ended {outcome["name"]!r} ({outcome.get("message")}), '
          f'expected {case.ending!r}')
    sent, received = bytes(session.sent), bytes(session.received)
    if case.stop_at and case.stop_at[0] == 'throw':
        # The callback's own error comes back; the terminal was stopped all the same.
        check(outcome['message'] == 'the callback broke', f'{case.name}: {outcome.get("message")!r}')
        check(sent[-1:] == bytes([ESC]), f'{case.name}: the last byte sent is {sent[-1:].hex()}, no ESC')
        check(reference['sent'].startswith(sent[:-1]) and reference['received'].startswith(received),
              f'{case.name}: the bytes are not the start of those of pdt receive')
        return f'{len(sent)} bytes sent, {len(received)} received'
    result = outcome['result']
    check(result is not None, f'{case.name}: no result with {outcome["name"]}: {outcome.get("message")}')
    check(outcome['resolved'] == (case.ending in ('complete', 'empty table')),
          f'{case.name}: resolved {outcome["resolved"]} with {case.ending}')
    records = expected_records(reference['output'])
    if case.like_receive:
        check(reference['ending'] == case.ending,
              f'{case.name}: pdt receive ended {reference["ending"]!r}')
        check(result['records'] == records,
              f'{case.name}: {len(result["records"])} records, pdt receive {len(records)}; '
              f'first difference at {first_difference(result["records"], records)}')
        check(json.loads(result['json']) == records, f'{case.name}: the JSON differs from the records')
        # The quantity rule and the field it offers, as pdt receive tells them.
        bad = sum(1 for r in records if not isinstance(r['quantity'], int))
        offered = re.search(r'field (\d+) holds whole numbers', reference['stderr'])
        check(result['badQuantities'] == bad and
              result['suggestedQuantityField'] == (int(offered[1]) if offered else None),
              f'{case.name}: {result["badQuantities"]} bad quantities, field '
              f'{result["suggestedQuantityField"]} offered; pdt receive: {bad}, {reference["stderr"]!r}')
        if case.ending in ('complete', 'timed out'):  # 'a silent terminal' never answers
            check(result['answered'] == (case.ending == 'complete'),
                  f'{case.name}: answered {result["answered"]}')
        check(sent == reference['sent'], f'{case.name}: the page sent {sent.hex(" ")[:300]}, '
              f'pdt receive {reference["sent"].hex(" ")[:300]}')
        # What the terminal says after the PC's last byte (its ESC) races
        # with the port's closing, here and in pdt receive alike.
        before = session.received_before_last_send
        check(before == reference['before_last_send'] and received[:before] == reference['received'][:before],
              f'{case.name}: the page got {before} bytes before its last send, pdt receive '
              f'{reference["before_last_send"]} (first difference at '
              f'{first_difference(received, reference["received"])})')
        check(received.startswith(reference['received']) or reference['received'].startswith(received),
              f'{case.name}: the bytes after the last send differ: {received[before:].hex(" ")} against '
              f'{reference["received"][before:].hex(" ")}')
        # Progress is paced (at most every 100 ms, milestones at once), not
        # shown for every read of a few bytes.
        check(outcome['calls'] <= outcome['ms'] / 100 + 6,
              f'{case.name}: onProgress called {outcome["calls"]} times in {outcome["ms"]:.0f} ms')
        if reference_csv is not None:
            check(result['csv'] == reference_csv, f'{case.name}: the CSV differs: '
                  f'{result["csv"][:200]!r} against {reference_csv[:200]!r}')
        if result['message']:
            # The same words around the detail, which is the system's own
            # reason (a pty's hang-up there, Web Serial's text here).
            parts = result['message'].split(result['detail']) if result['detail'] else [result['message']]
            check(all(part in reference['stderr'] for part in parts),
                  f'{case.name}: the message {result["message"]!r} is not pdt receive\'s: '
                  f'{reference["stderr"]!r}')
    else:
        # Ended early on purpose: the start of receive's download, then ESC.
        check(result['ending'] == 'interrupted', f'{case.name}: the exchange ended {result["ending"]}')
        count = len(result['records'])
        stop = case.stop_at[1]
        check(stop <= count < len(records) and result['records'] == records[:count],
              f'{case.name}: {count} records, not the first ones of {len(records)} past {stop}')
        check(sent[-1:] == bytes([ESC]), f'{case.name}: the last byte sent is {sent[-1:].hex()}, no ESC')
        check(reference['sent'].startswith(sent[:-1]),
              f'{case.name}: the bytes sent before the ESC are not those of pdt receive')
        check(reference['received'].startswith(received),
              f'{case.name}: the bytes received are not the start of those of pdt receive')
        check(outcome['calls'] * 4 < len(received),
              f'{case.name}: onProgress called {outcome["calls"]} times for {len(received)} bytes')
    if case.ending == 'timed out':
        # Two seconds of silence: a handful of deadlines (the clean start, the
        # time-out), no timer per millisecond.
        check(outcome['timers'] <= 10, f'{case.name}: {outcome["timers"]} timers set while waiting')
    if case.ending == 'device lost':
        # No request of the PC holds an ESC byte: any would be the stop.
        check(ESC not in sent, f'{case.name}: ESC sent to a lost line')
    if case.faults:
        check(outcome['port']['streamsMade'] == 2 and result['lineErrors'] == [case.faults['lineError']],
              f'{case.name}: line errors {result["lineErrors"]}, streams {outcome["port"]["streamsMade"]}')
    return f'{len(result["records"])} records, {len(sent)} bytes sent, {len(received)} received'


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def refused_settings(run):
    """Settings Web Serial cannot set end with a RangeError naming them, the port unopened."""
    for settings, setting in REFUSED:
        outcome = run_in_page(run.driver, 'ws://127.0.0.1:9/', settings)
        check(outcome['name'] == 'RangeError' and outcome['setting'] == setting
              and setting in outcome['message'] and not outcome['port']['opened'],
              f'{settings}: {outcome["name"]} {outcome.get("setting")} {outcome.get("message")!r}, '
              f'opened {outcome["port"]["opened"]}')
    return f'{len(REFUSED)} refused'


# ---- the page as a user works it ----

INSTALL_PORT = r'''
const [url, done] = arguments;
import('/test/browser_stand_in_port.mjs').then(({ StandInPort }) => {
  window.standInPort = new StandInPort(url);
  navigator.serial.requestPort = async () => window.standInPort;
  done(true);
}, (error) => done(String(error)));
'''

BLOB_TEXT = r'''
const [url, done] = arguments;
fetch(url).then((r) => r.arrayBuffer()).then((b) => done(Array.from(new Uint8Array(b))),
                                              (e) => done(String(e)));
'''


def read_in_page(run, simulator_args, values):
    """Connects the page to a new simulated terminal, sets the form's
    `values` and presses Read; the simulator, to stop when done."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    link, simulator = run.bench.simulator(simulator_args)
    driver = run.driver
    driver.get(run.server.base + '/index.html')
    check(driver.execute_async_script(INSTALL_PORT, run.relay.url(link)) is True, 'no stand-in port')
    driver.find_element(By.ID, 'connect').click()
    bench.wait_for(driver, 'Read enabled', lambda: driver.find_element(By.ID, 'read').is_enabled())
    for name, value in values.items():
        field = driver.find_element(By.NAME, name)
        if field.tag_name == 'select':
            Select(field).select_by_visible_text(str(value))
        else:
            field.clear()
            field.send_keys(str(value))
    driver.find_element(By.ID, 'read').click()
    return simulator


def wait_for_page_end(driver):
    """Until the page shows how its download ended. A download of a few
    hundred records at 9600 baud takes seconds; a machine starved of CPU (the
    browser at nice 19 beside busy loops) took over 30, so the limit is wide:
    it only bounds a page that never ends."""
    from selenium.webdriver.common.by import By
    bench.wait_for(driver, 'the download ended',
                   lambda: not driver.find_element(By.ID, 'reason').get_attribute('hidden')
                   and driver.find_element(By.ID, 'read').is_enabled(), 180)


def the_page(run):
    from selenium.webdriver.common.by import By
    case = Case('the page', ['--records', '200'])
    reference = run.bench.receive(case, 'csv-excel')
    driver = run.driver
    simulator = read_in_page(run, case.simulator, {'quantityField': QUANTITY_FIELD, 'baudRate': 9600})
    wait_for_page_end(driver)
    run.processes.stop(simulator)
    driver.save_screenshot(os.path.join(run.out_dir, 'web-serial-page.png'))
    rows = bench.table_rows(driver)
    expected = [[str(i + 1), barcode, quantity]
                for i, (barcode, quantity) in enumerate(bench.generated_records(200))]
    check(rows == expected, f'the table shows {len(rows)} rows: {rows[:2]} ...')
    check(bench.text_of(driver, 'reason').startswith('All records received'),
          f'the page says {bench.text_of(driver, "reason")!r}')
    progress = driver.find_element(By.ID, 'progress')
    check(progress.get_attribute('value') == progress.get_attribute('max') == '200',
          f'progress {progress.get_attribute("value")} of {progress.get_attribute("max")}')
    save = driver.find_element(By.ID, 'save-csv')
    check(save.get_attribute('aria-disabled') == 'false' and save.get_attribute('download').endswith('.csv'),
          'Save CSV is not offered')
    saved = bytes(driver.execute_async_script(BLOB_TEXT, save.get_attribute('href')))
    check(saved == reference['output'].encode('utf-8'),
          f'Save CSV gave {saved[:80]!r}, pdt receive --format csv-excel {reference["output"][:80]!r}')
    port = driver.execute_script('return {closed: standInPort.closed, refused: standInPort.closeRefused}')
    check(port['closed'] and port['refused'] is None, f'the page left the port {port}')
    return f'{len(rows)} rows, {len(saved)} bytes of CSV'


def the_page_when_it_goes_wrong(run):
    """The page names the fix: the field that holds the quantities, a terminal
    that never answered (with the seconds left while it waits)."""
    driver = run.driver
    simulator = read_in_page(run, ['--records', '20'], {'quantityField': 2})
    wait_for_page_end(driver)
    run.processes.stop(simulator)
    reason = bench.text_of(driver, 'reason')
    check(reason.startswith('All records received. 20 of the records have a quantity that is not') and
          'Field 3 holds whole numbers in every record: try 3 as the quantity field.' in reason,
          f'the wrong quantity field: the page says {reason!r}')

    simulator = read_in_page(run, ['--ignore-enqs', '1000'], {'timeout': 3})
    bench.wait_for(driver, 'the seconds left counted',
                   lambda: re.fullmatch(r'Waiting for the terminal… [0-3] s left',
                                        bench.text_of(driver, 'counts')))
    wait_for_page_end(driver)
    run.processes.stop(simulator)
    reason = bench.text_of(driver, 'reason')
    check(reason.startswith('No terminal answered: is it in its cradle'),
          f'a silent terminal: the page says {reason!r}')
    return 'the quantity field offered, a silent terminal told apart'


# ---- the README's example, as written ----

def readme_example(readme_path):
    with open(readme_path, encoding='utf-8') as f:
        text = f.read()
    blocks = re.findall(r'```js\n(.*?)```', text, re.S)
    check(blocks, f'{readme_path} has no js example')
    return blocks[0]


def readme_page(example):
    return f'''<!doctype html>
<meta charset="utf-8">
<link rel="icon" href="/favicon.svg">
<script type="importmap">{{"imports": {{"@zebex/pdt-serial": "/pdt-serial.mjs"}}}}</script>
<script>
  window.logged = [];
  for (const level of ['log', 'error']) {{
    const original = console[level];
    console[level] = (...args) => {{ window.logged.push([level, args.join(' ')]); original(...args); }};
  }}
</script>
<button id="read">Read</button>
<table id="records"><tbody></tbody></table>
<script type="module">
{example}
</script>
'''


def the_readme(run):
    from selenium.webdriver.common.by import By
    records = os.path.join(run.bench.work_dir, 'readme.csv')
    with open(records, 'w', encoding='utf-8') as f:
        f.write('4600000000015;3\n4600000000022;12\n')
    case = Case('the README', ['--csv', records], {'quantityField': 2})
    link, simulator = run.bench.simulator(case.simulator)
    driver = run.driver
    driver.get(run.server.base + '/test/readme.html')
    check(driver.execute_async_script(INSTALL_PORT, run.relay.url(link)) is True, 'no stand-in port')
    driver.find_element(By.ID, 'read').click()
    bench.wait_for(driver, 'the example done', lambda: driver.execute_script(
        'return window.standInPort.closed'))
    run.processes.stop(simulator)
    logged = driver.execute_script('return window.logged')
    rows = bench.table_rows(driver)
    check(rows == [['4600000000015', '3'], ['4600000000022', '12']],
          f'the example shows {rows}; logged {logged}')
    check(not [line for level, line in logged if level == 'error'], f'the example logged {logged}')
    return f'{len(rows)} rows, {len(logged)} lines logged'


# ---- main ----

class Run:
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--pdt', required=True)
    parser.add_argument('--web', required=True)
    parser.add_argument('--readme', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--case', help='run only the cases whose name holds this')
    args = parser.parse_args()

    missing = [path for path in (bench.CHROMIUM, bench.CHROMEDRIVER) if not os.path.exists(path)]
    if bench.webdriver is None or Relay is None or missing:
        print(f'skipped: missing {missing or bench.SELENIUM_ERROR if bench.webdriver is None else RELAY_ERROR}'
              ' (scripts/setup.sh installs chromium, chromium-driver, python3-selenium, '
              'python3-websockets)')
        return SKIP
    for name in ('pdt-core.wasm', 'pdt-core.mjs', 'pdt-serial.mjs', 'index.html'):
        if not os.path.exists(os.path.join(args.web, name)):
            print(f'skipped: {args.web} has no {name} (build the wasm preset)')
            return SKIP
    if not os.path.exists(args.pdt):
        print(f'skipped: no native {args.pdt} (build the linux preset first)')
        return SKIP

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix='pdt-web-') as work_dir:
        run = Run()
        run.out_dir = args.out
        run.processes = bench.Processes(work_dir)
        run.bench = Bench(os.path.abspath(args.pdt), work_dir, run.processes)
        run.relay = Relay()
        run.server = Server(os.path.abspath(args.web), readme_page(readme_example(args.readme)))
        run.driver = None
        steps = [(case.name, functools.partial(check_case, run, case)) for case in CASES]
        steps += [('settings Web Serial cannot set', functools.partial(refused_settings, run)),
                  ('the page', functools.partial(the_page, run)),
                  ('the page when it goes wrong', functools.partial(the_page_when_it_goes_wrong, run)),
                  ('the README example', functools.partial(the_readme, run))]
        failed = []
        try:
            run.driver = bench.start_browser(run.processes)
            run.driver.set_script_timeout(240)
            run.driver.get(run.server.base + '/index.html')
            for name, step in steps:
                if args.case and args.case not in name:
                    continue
                try:
                    print(f'ok: {name}: {step()}', flush=True)
                except Failure as failure:
                    print(f'FAILED: {name}: {failure}', flush=True)
                    session = run.relay.last_session()
                    if session:
                        print(f'  the page\'s last session: sent ...{bytes(session.sent[-40:]).hex(" ")}; '
                              f'received ...{bytes(session.received[-60:]).hex(" ")}', flush=True)
                    try:
                        with open(run.bench.last_transcript, encoding='utf-8') as f:
                            print('  the simulator\'s last lines:\n    ' +
                                  '    '.join(f.readlines()[-8:]), flush=True)
                    except (OSError, AttributeError):
                        pass
                    failed.append(name)
            console = [entry['message'] for entry in run.driver.get_log('browser')
                       if entry['level'] == 'SEVERE']
            if console:
                print('browser console:\n  ' + '\n  '.join(console[:20]))
        finally:
            bench.quit_browser(run.driver)
            run.server.stop()
            run.relay.stop()
            run.processes.stop_all()
    if failed:
        print(f'{len(failed)} failed: {", ".join(failed)}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
