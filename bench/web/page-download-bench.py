#!/usr/bin/python3
"""A download in the page against `pdt receive`, over the same relay, in one run.

    bench/web/page-download-bench.py            figures and where the time goes
    bench/web/page-download-bench.py --rows     rows for bench/run-benchmarks.sh

A benchmark, not a test: it prints figures; a run that ends short of every
record says so in its row. `pdt simulate` serves PDT_BENCH_PAGE_RECORDS records (default
5000) once unpaced (as fast as the pty goes) and once paced at 115200 baud
(`--baud 115200`), and each time three PC sides download them:

  receive, pty        pdt receive on the simulator's pty (the native path);
  receive, relay      pdt receive on a pty of this script's, whose bytes go over
                      a loopback WebSocket to the browser test's relay and on to
                      the simulator's pty (the page's path, plus one pty);
  page, relay         the Web Serial library in headless Chromium with the
                      browser test's stand-in port, WebSocket, the same relay.

For each: the wall time (pdt receive's process start to its end; the page's
download() call from Selenium to its result, the port's opening included),
the exchange (the simulator's transcript: the PC's first byte to its last
ACK) with records/s and the time per record, and how long the terminal waited
on the PC (its last byte out to the ACK in, summed; the median and p99 are the
simulator's --latency). Where the page's time goes: its own turnaround (a
delivery to the stand-in port to the reply written: the library, the module
and the browser's event loop; performance.now() is coarsened to 0.1 ms in the
page, so the sum is the figure), the relay and browser hop (the terminal's
wait less that), the batching (reads per frame, progress calls) and the
module's cost per frame from web-core-bench.sh.

Needs the linux preset (pdt) and the wasm preset (build/wasm/web/site), with
chromium, chromium-driver, python3-selenium and python3-websockets.
Environment: PDT_BENCH_PAGE_RECORDS (default 5000).
"""
import argparse
import asyncio
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'web'))

import browser_test  # noqa: E402  (the page's server and download script, the processes)
from browser_test import bench as browser  # noqa: E402  (serve_page_test: the browser)

PAGE_BAUD = 115200
RECORDS = int(os.environ.get('PDT_BENCH_PAGE_RECORDS', '5000'))
SETTINGS = {'quantityField': browser_test.QUANTITY_FIELD, 'baudRate': PAGE_BAUD, 'timeout': 60}


# ---- a pty for pdt receive whose bytes take the page's way: WebSocket, relay ----

class RelayedPty:
    """A pty pair: pdt receive opens `path`; this side carries its bytes over a
    WebSocket to the relay (`url`), as the stand-in port does for the page."""

    def __init__(self, url):
        import websockets
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        tty.setraw(slave)  # no echo before pdt receive sets the line up
        self._slave = slave  # kept open: the pty stays up between pdt's open and close
        self._loop = asyncio.new_event_loop()
        self._connected = threading.Event()
        self._thread = threading.Thread(target=self._loop.run_until_complete,
                                        args=(self._carry(websockets, url),), daemon=True)
        self._thread.start()
        if not self._connected.wait(10):
            raise RuntimeError('the relay did not answer')

    async def _carry(self, websockets, url):
        loop = asyncio.get_running_loop()
        async with websockets.connect(url, max_size=None) as socket:
            self._socket = socket
            self._connected.set()
            outgoing = asyncio.Queue()

            def readable():
                try:
                    outgoing.put_nowait(os.read(self.master, 65536))
                except OSError:
                    pass

            async def to_relay():
                while True:
                    await socket.send(await outgoing.get())

            loop.add_reader(self.master, readable)
            sending = asyncio.ensure_future(to_relay())
            try:
                async for message in socket:
                    view = memoryview(message)
                    while view:
                        view = view[os.write(self.master, view):]
            except websockets.ConnectionClosed:
                pass
            finally:
                loop.remove_reader(self.master)
                sending.cancel()

    def close(self):
        if self._thread.is_alive():
            asyncio.run_coroutine_threadsafe(self._socket.close(), self._loop)
            self._thread.join(10)
        os.close(self.master)
        os.close(self._slave)


# ---- the page, timed from inside ----

# Logs the stand-in port's deliveries and the page's writes (time, bytes), once.
INSTRUMENT = r'''
const [done] = arguments;
import('/test/browser_stand_in_port.mjs').then(({ StandInPort }) => {
  window.benchLog = { reads: [], writes: [] };
  if (!StandInPort.prototype.benchLogged) {
    const deliver = StandInPort.prototype.deliver;
    StandInPort.prototype.deliver = function (bytes) {
      window.benchLog.reads.push(performance.now(), bytes.length);
      return deliver.call(this, bytes);
    };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      window.benchLog.writes.push(performance.now(), data.byteLength);
      return send.call(this, data);
    };
    StandInPort.prototype.benchLogged = true;
  }
  done(true);
}, (error) => done(String(error)));
'''


def pairs(flat):
    return list(zip(flat[0::2], flat[1::2]))


def page_turnaround(log):
    """For each write but the first: ms since the last delivery before it."""
    reads, writes = pairs(log['reads']), pairs(log['writes'])
    turnarounds, r = [], 0
    last_read = None
    for at, _ in writes:
        while r < len(reads) and reads[r][0] <= at:
            last_read = reads[r][0]
            r += 1
        if last_read is not None:
            turnarounds.append(at - last_read)
    return turnarounds


# ---- one run ----

def transcript_span(path):
    """The simulator's transcript: seconds from the PC's first byte to its last
    ACK; the ACKs; and the seconds the terminal waited on the PC (from its last
    byte out to each ACK in: the PC's side and what lies between, the rest
    being the line's)."""
    start = end = last_out = None
    acks, waiting = 0, 0.0
    with open(path, encoding='utf-8') as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3 or parts[1] not in ('PC>T', 'T>PC'):
                continue
            at = float(parts[0])
            if parts[1] == 'T>PC':
                last_out = at
                continue
            start = start if start is not None else at
            if '06' in parts[2:]:
                end = at
                acks += 1
                if last_out is not None:
                    waiting += at - last_out
                    last_out = None
    span = (end - start) if start is not None and end is not None else None
    return {'span': span, 'acks': acks, 'waiting': waiting}


def latency(simulator):
    """The simulator's `latency_us ...` line as a dict, after it ended."""
    try:
        simulator.wait(30)
    except subprocess.TimeoutExpired:
        pass
    text = simulator.stdout.read().decode(errors='replace') if simulator.stdout else ''
    for line in text.splitlines():
        if line.startswith('latency_us'):
            return {k: int(v) for k, v in (f.split('=') for f in line.split()[1:])}
    return {}


class Runs:
    def __init__(self, pdt, web, work_dir):
        self.processes = browser.Processes(work_dir)
        self.bench = browser_test.Bench(pdt, work_dir, self.processes)
        self.relay = browser_test.Relay()
        self.server = browser_test.Server(web, '')
        self.driver = browser.start_browser(self.processes)
        self.driver.set_script_timeout(600)
        self.driver.get(self.server.base + '/index.html')
        self.pdt = pdt
        self.work_dir = work_dir

    def stop(self):
        browser.quit_browser(self.driver)
        self.server.stop()
        self.relay.stop()
        self.processes.stop_all()

    def simulator(self, paced, records=RECORDS):
        args = ['--records', str(records), '--latency']
        if paced:
            args += ['--baud', str(PAGE_BAUD)]
        return self.bench.simulator(args)

    def receive(self, paced, relayed):
        link, simulator = self.simulator(paced)
        bridge = RelayedPty(self.relay.url(link)) if relayed else None
        out = os.path.join(self.work_dir, f'receive{self.bench.count}.csv')
        argv = [self.pdt, 'receive', bridge.path if bridge else link, '-q', '--format', 'csv',
                '-o', out, '--quantity-field', str(browser_test.QUANTITY_FIELD),
                '--baud', str(PAGE_BAUD), '--timeout', '60']
        started = time.monotonic()
        process = self.processes.start(f'receive{self.bench.count}', argv)
        code = process.wait(900)
        wall = time.monotonic() - started
        figures = {'wall': wall, 'latency': latency(simulator),
                   **transcript_span(self.bench.last_transcript)}
        self.processes.stop(simulator)
        if bridge:
            bridge.close()
        with open(out, encoding='utf-8') as f:
            figures['records'] = sum(1 for _ in f) - 1
        figures['ending'] = 'complete' if code == 0 else f'exit {code}: {self.processes.stderr_of(process.name)[-200:]}'
        return figures

    def page(self, paced, records=RECORDS):
        check = self.driver.execute_async_script(INSTRUMENT)
        if check is not True:
            raise RuntimeError(f'the page could not be instrumented: {check}')
        link, simulator = self.simulator(paced, records)
        started = time.monotonic()
        outcome = browser_test.run_in_page(self.driver, self.relay.url(link), SETTINGS)
        wall = time.monotonic() - started
        log = self.driver.execute_script('return window.benchLog')
        self.relay.last_session().ended.wait(10)
        figures = {'wall': wall, 'latency': latency(simulator),
                   **transcript_span(self.bench.last_transcript)}
        self.processes.stop(simulator)
        result = outcome.get('result') or {}
        figures['records'] = len(result.get('records', []))
        figures['ending'] = outcome['name']
        figures['calls'] = outcome['calls']
        figures['reads'] = len(log['reads']) // 2
        figures['writes'] = len(log['writes']) // 2
        figures['bytes_in'] = sum(log['reads'][1::2])
        figures['turnaround'] = page_turnaround(log)
        return figures


# ---- the figures ----

def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float('nan')


def module_cost():
    """web-core-bench.sh's rows: the module's ns per frame (wasm, native)."""
    script = os.path.join(ROOT, 'bench', 'web', 'web-core-bench.sh')
    env = {**os.environ, 'PDT_BENCH_WEB_RECORDS': str(RECORDS)}
    rows = subprocess.run([script, '--rows'], capture_output=True, text=True, env=env).stdout
    cost = {}
    for row in rows.splitlines():
        name, figure = row.split('|')[:2]
        if name.endswith('per frame: wasm in Node'):
            cost['wasm_ns'] = float(figure.split()[0])
        elif name.endswith('per frame: native'):
            cost['native_ns'] = float(figure.split()[0])
            cost['frames'] = int(figure.split('(')[1].split()[0])
    return cost


def describe(figures):
    span = figures['span'] or float('nan')
    lat = figures['latency']
    acks = max(figures['acks'], 1)
    line = (f'wall {figures["wall"]:.2f} s; exchange {span:.2f} s, '
            f'{figures["records"] / span:,.0f} records/s, {span / figures["records"] * 1e3:.3f} ms/record; '
            f'the terminal waited on the PC {figures["waiting"]:.2f} s ({figures["waiting"] / span:.0%}; '
            f'{figures["acks"]} ACKs, mean {figures["waiting"] / acks * 1e3:.2f} ms, '
            f'median {lat.get("median", 0) / 1e3:.2f} ms, p99 {lat.get("p99", 0) / 1e3:.2f} ms)')
    if figures['ending'] != 'complete' or figures['records'] != RECORDS:
        line += f'; ENDED {figures["ending"]} with {figures["records"]} records'
    return line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rows', action='store_true', help='rows for bench/run-benchmarks.sh')
    args = parser.parse_args()
    pdt = os.path.join(ROOT, 'build', 'linux', 'tools', 'pdt', 'pdt')
    web = os.path.join(ROOT, 'build', 'wasm', 'web', 'site')
    missing = [p for p in (pdt, os.path.join(web, 'pdt-serial.mjs'), browser.CHROMIUM,
                           browser.CHROMEDRIVER) if not os.path.exists(p)]
    if missing or browser.webdriver is None or browser_test.Relay is None:
        print(f'page-download-bench: missing {missing or "selenium or websockets"}', file=sys.stderr)
        return 1

    load = os.getloadavg()
    results = {}
    with tempfile.TemporaryDirectory(prefix='pdt-page-bench-') as work_dir:
        runs = Runs(pdt, web, work_dir)
        try:
            # A first page run loads and compiles the module; not counted.
            runs.page(False, 100)
            for paced in (False, True):
                pace = 'paced 115200' if paced else 'unpaced'
                for name, run in (('receive, pty', lambda: runs.receive(paced, False)),
                                  ('receive, relay', lambda: runs.receive(paced, True)),
                                  ('page, relay', lambda: runs.page(paced))):
                    print(f'== {pace}: {name}', file=sys.stderr, flush=True)
                    results[(pace, name)] = run()
        finally:
            runs.stop()
    cost = module_cost()

    rows = []
    for (pace, name), figures in results.items():
        rows.append((f'web download {RECORDS} records, {pace}: {name}', describe(figures)))
    for pace in ('unpaced', 'paced 115200'):
        page = results[(pace, 'page, relay')]
        relayed = results[(pace, 'receive, relay')]
        direct = results[(pace, 'receive, pty')]
        turn = page['turnaround']
        own = sum(turn) / 1e3  # performance.now() is coarse (0.1 ms) here; the sum evens it out
        frames = cost.get('frames', 0)
        module_s = cost.get('wasm_ns', 0) * frames / 1e9
        rows.append((f'web where the page\'s time goes, {pace}',
                     f'exchange {page["span"]:.2f} s = terminal and line {page["span"] - page["waiting"]:.2f} s'
                     f' + relay, WebSocket and browser {page["waiting"] - own:.2f} s'
                     f' ({(page["waiting"] - own) / max(page["acks"], 1) * 1e3:.2f} ms a reply)'
                     f' + the page itself {own:.2f} s (delivered to written: mean '
                     f'{statistics.fmean(turn) if turn else 0:.3f} ms, p99 {quantile(turn, 0.99):.1f} ms),'
                     f' of which the module {module_s * 1e3:.0f} ms ({cost.get("wasm_ns", 0):.0f} ns x {frames} frames,'
                     f' native {cost.get("native_ns", 0):.0f} ns)'))
        rows.append((f'web the relay and the page\'s batching, {pace}',
                     f'the relay adds {relayed["span"] - direct["span"]:+.2f} s to pdt receive, the page'
                     f' {page["span"] - relayed["span"]:+.2f} s more; the page: {page["reads"]} reads'
                     f' ({page["bytes_in"] / max(page["reads"], 1):.1f} B each, {page["reads"] / max(page["acks"], 1):.1f} a frame),'
                     f' {page["writes"]} writes, {page["calls"]} progress calls'))
    if args.rows:
        for name, figure in rows:
            print(f'{name}|{figure}|-|-')
        return 0
    print(f'load average before the run: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} '
          f'({os.cpu_count()} cores)')
    for name, figure in rows:
        print(f'{name}:\n    {figure}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
