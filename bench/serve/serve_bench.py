#!/usr/bin/python3
"""pdt serve under load: a download's time beside pdt receive's, the API's latency.

    serve_bench.py --pdt PATH/pdt [--records 10000] [--clients 50] [--interval 0.1]
                   [--trials 5] [--sim-arg=--baud --sim-arg=115200 ...]

One simulated terminal (`pdt simulate --repeat`) serves every download. Each
trial downloads its table twice, alternately: with `pdt receive` alone, and
through `pdt serve` while one client follows the download's event stream and
--clients threads poll GET /api/status and GET /api/downloads/{id} (every
--interval seconds each, one connection per client, reopened whenever the
service closes it). Every served download must deliver record events 1..N in
order and a /records document of N records.

Prints the medians of the two download times and their difference (goal: the
served download within 5 % of pdt receive), and the API's p50/p99 latency
during the downloads. Exit codes: 0 every record arrived (whether or not the
goal is met), 1 a download lost, reordered or failed, 2 bad usage.
"""
import argparse
import http.client
import json
import os
import re
import selectors
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

QUANTITY_FIELD = '3'  # the simulator's generated records: barcode;name;quantity
GOAL_PERCENT = 5.0


class BenchError(Exception):
    pass


# ---- processes ----

def start(argv, stderr_path):
    with open(stderr_path, 'wb') as stderr:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=stderr, start_new_session=True)


def first_line(process, seconds=10):
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    line = b''
    deadline = time.monotonic() + seconds
    while not line.endswith(b'\n'):
        left = deadline - time.monotonic()
        if left <= 0 or not selector.select(left):
            raise BenchError(f'{process.args[1]} printed nothing within {seconds} s')
        chunk = os.read(process.stdout.fileno(), 1)
        if not chunk:
            raise BenchError(f'{process.args[1]} ended with {process.wait()}')
        line += chunk
    return line.decode().strip()


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    process.stdout.close()


# ---- one download with pdt receive ----

def receive_once(pdt, link, work_dir):
    output = os.path.join(work_dir, 'received.json')
    began = time.monotonic()
    result = subprocess.run([pdt, 'receive', '--device', link, '--quantity-field', QUANTITY_FIELD,
                             '--format', 'json', '--output', output, '--quiet'],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    seconds = time.monotonic() - began
    if result.returncode != 0:
        raise BenchError(f'pdt receive exited {result.returncode}: {result.stderr.decode()}')
    with open(output, encoding='utf-8') as f:
        return seconds, len(json.load(f))


# ---- one download through pdt serve ----

class Pollers:
    """Threads polling the status and the download, each on its own connection."""

    def __init__(self, host, port, clients, interval):
        self.host, self.port = host, port
        self.interval = interval
        self.download_id = None
        self.latencies = []
        self.errors = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.poll, args=(i,), daemon=True)
                        for i in range(clients)]

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for thread in self.threads:
            thread.join()

    def poll(self, number):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        paths = ['/api/status', None]
        turn = number  # half the clients start with the download, half with the status
        while not self.stopping.is_set():
            path = paths[turn % 2] or (self.download_id and f'/api/downloads/{self.download_id}')
            turn += 1
            if path:
                began = time.perf_counter()
                try:
                    connection.request('GET', path, headers=AUTH)
                    response = connection.getresponse()
                    response.read()
                    elapsed = time.perf_counter() - began
                    with self.lock:
                        if response.status == 200:
                            self.latencies.append(elapsed)
                        else:
                            self.errors.append(f'{path}: HTTP {response.status}')
                except (OSError, http.client.HTTPException) as error:
                    connection.close()
                    with self.lock:
                        self.errors.append(f'{path}: {error!r}')
            self.stopping.wait(self.interval)
        connection.close()


# The service's login token, sent with every request (pdt serve answers
# nothing without it).
AUTH = {}


def request(host, port, method, path, headers=None, body=None):
    connection = http.client.HTTPConnection(host, port, timeout=30)
    try:
        connection.request(method, path, body=body, headers={**AUTH, **(headers or {})})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def follow_events(host, port, download_id, indexes, ended):
    """Reads the download's event stream to its end: the record indexes in arrival order."""
    connection = http.client.HTTPConnection(host, port, timeout=600)
    connection.request('GET', f'/api/downloads/{download_id}/events',
                       headers={**AUTH, 'Accept': 'text/event-stream'})
    response = connection.getresponse()
    kind = None
    for raw in response:
        line = raw.decode('utf-8').rstrip('\r\n')
        if line.startswith('event:'):
            kind = line[6:].strip()
        elif line.startswith('data:') and kind == 'record':
            indexes.append(json.loads(line[5:])['index'])
        elif line.startswith('data:') and kind == 'end':
            ended.append((time.monotonic(), json.loads(line[5:])))
            break
    connection.close()


def serve_once(host, port, records, clients, interval):
    origin = f'http://{host}:{port}'
    with Pollers(host, port, clients, interval) as pollers:
        time.sleep(min(1.0, interval * 2))  # the load is on before the download starts
        began = time.monotonic()
        status, body = request(host, port, 'POST', '/api/downloads',
                               {'Origin': origin, 'Content-Type': 'application/json'}, b'{}')
        if status != 201:
            raise BenchError(f'POST /api/downloads: HTTP {status} {body[:200]!r}')
        download_id = json.loads(body)['id']
        pollers.download_id = download_id
        indexes, ended = [], []
        follow_events(host, port, download_id, indexes, ended)
    if not ended:
        raise BenchError('the event stream closed without an end event')
    end_time, end = ended[0]
    if end.get('ending') != 'complete':
        raise BenchError(f'the download ended {end}')
    if indexes != list(range(1, records + 1)):
        raise BenchError(f'record events: {len(indexes)} received, not 1..{records} in order')
    status, body = request(host, port, 'GET', f'/api/downloads/{download_id}/records')
    kept = len(json.loads(body)) if status == 200 else -1
    if kept != records:
        raise BenchError(f'/records holds {kept} records, not {records}')
    if pollers.errors:
        raise BenchError(f'{len(pollers.errors)} failed API requests, first: {pollers.errors[0]}')
    status, body = request(host, port, 'GET', f'/api/downloads/{download_id}')
    service_seconds = json.loads(body)['elapsed_seconds']
    return end_time - began, service_seconds, pollers.latencies


# ---- the run ----

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--pdt', required=True)
    parser.add_argument('--records', type=int, default=10000)
    parser.add_argument('--clients', type=int, default=50)
    parser.add_argument('--interval', type=float, default=0.1,
                        help='seconds between two requests of one polling client')
    parser.add_argument('--trials', type=int, default=5)
    parser.add_argument('--sim-arg', action='append', default=[],
                        help='an argument for pdt simulate (repeat it), e.g. --sim-arg=--baud')
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix='pdt-serve-bench-') as work_dir:
        link = os.path.join(work_dir, 'tty')
        simulator = start([args.pdt, 'simulate', '--link', link, '--records', str(args.records),
                           '--repeat', *args.sim_arg], os.path.join(work_dir, 'simulate.err'))
        serve = None
        try:
            first_line(simulator)
            # pdt serve takes its settings from a Driver_.ini: the same as receive's options.
            ini = os.path.join(work_dir, 'Driver_.ini')
            with open(ini, 'w', encoding='ascii') as f:
                f.write(f'[PDT]\nc_CountFldNum={QUANTITY_FIELD}\n')
            serve = start([args.pdt, 'serve', '--device', link, '--listen', '127.0.0.1:0',
                           '--ini', ini, '--token-file', os.path.join(work_dir, 'token'),
                           '--log', os.path.join(work_dir, 'serve.log')],
                          os.path.join(work_dir, 'serve.err'))
            match = re.search(r'http://([^/:\s]+):(\d+)/\?token=(\w+)', first_line(serve))
            if not match:
                raise BenchError('pdt serve printed no login address')
            host, port = match.group(1), int(match.group(2))
            AUTH['X-PDT-Token'] = match.group(3)

            receive_times, serve_times, service_times, latencies = [], [], [], []
            for trial in range(1, args.trials + 1):
                seconds, count = receive_once(args.pdt, link, work_dir)
                if count != args.records:
                    raise BenchError(f'pdt receive wrote {count} records, not {args.records}')
                receive_times.append(seconds)
                seconds, service_seconds, trial_latencies = serve_once(
                    host, port, args.records, args.clients, args.interval)
                serve_times.append(seconds)
                service_times.append(service_seconds)
                latencies += trial_latencies
                print(f'trial {trial}: pdt receive {receive_times[-1]:.3f} s, '
                      f'pdt serve {seconds:.3f} s (its own count {service_seconds:.3f} s), '
                      f'{len(trial_latencies)} API requests', flush=True)
        except BenchError as error:
            print(f'FAILED: {error}')
            return 1
        finally:
            for process in (serve, simulator):
                if process:
                    stop(process)

    receive_median = statistics.median(receive_times)
    serve_median = statistics.median(serve_times)
    difference = 100.0 * (serve_median - receive_median) / receive_median
    best_difference = 100.0 * (min(serve_times) - min(receive_times)) / min(receive_times)
    settings = ' '.join(args.sim_arg) or 'unpaced pty'
    print()
    print(f'records: {args.records}; simulator: {settings}; '
          f'{args.clients} clients polling every {args.interval * 1000:.0f} ms')
    print(f'pdt receive alone:     median {receive_median:.3f} s, best {min(receive_times):.3f} s '
          f'({args.trials} runs, process start to exit)')
    print(f'pdt serve, under load: median {serve_median:.3f} s, best {min(serve_times):.3f} s '
          f'(POST to the end event; the service\'s own count: median '
          f'{statistics.median(service_times):.3f} s)')
    verdict = 'met' if difference <= GOAL_PERCENT else 'MISSED'
    print(f'difference:            {difference:+.1f} % of the medians, {best_difference:+.1f} % of '
          f'the best (goal: within {GOAL_PERCENT:.0f} %, {verdict})')
    if latencies:
        print(f'API latency ({len(latencies)} requests): '
              f'p50 {percentile(latencies, 0.5) * 1000:.2f} ms, '
              f'p99 {percentile(latencies, 0.99) * 1000:.2f} ms')
    print(f'every download: record events 1..{args.records} in order, '
          f'/records {args.records} records')
    return 0


if __name__ == '__main__':
    sys.exit(main())
