#!/usr/bin/python3
"""pdt serve's page in a real headless Chromium, against the terminal simulator.

    serve_page_test.py --pdt PATH/pdt --out DIR

Starts `pdt serve` on a simulator's pty link and works the page as a user
would: a whole download (the table against GET /records and against the
records the simulator generates, the progress bar, the CSV and JSON saves,
screenshots at a desktop and a phone width), markup sent by the terminal shown
as text, a cancelled download with its reason, the page reloaded in
Russian, and a download followed by polling in a browser without
EventSource. Every process started runs in a process group of its own and
is killed at the end, also when a check fails.

Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium, chromedriver or
Selenium on this machine).
"""
import argparse
import csv
import ctypes
import io
import json
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
WAIT_SECONDS = 30
RECORDS = 25
QUANTITY_FIELD = '3'  # the simulator's generated records: barcode;name;quantity

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    webdriver = None
    SELENIUM_ERROR = error


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- processes: each in its own group, killed when this script ends ----

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Should this script be killed outright (a test time-out), the child goes too.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Processes:
    def __init__(self, work_dir):
        self.work_dir = work_dir
        self.started = []

    def start(self, name, argv):
        stderr = open(os.path.join(self.work_dir, f'{name}.err'), 'wb')
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=stderr, start_new_session=True,
                                   preexec_fn=_die_with_parent)
        stderr.close()
        process.name = name
        self.started.append(process)
        return process

    def first_line(self, process, seconds=10):
        """The first line the process prints, waited for at most `seconds`."""
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        line = b''
        deadline = time.monotonic() + seconds
        while not line.endswith(b'\n'):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise Failure(f'{process.name} printed no line within {seconds} s; '
                              f'stderr: {self.stderr_of(process.name)}')
            chunk = os.read(process.stdout.fileno(), 1)
            if not chunk:
                raise Failure(f'{process.name} ended (exit {process.wait()}) without a line; '
                              f'stderr: {self.stderr_of(process.name)}')
            line += chunk
        return line.decode().strip()

    def stderr_of(self, name):
        try:
            with open(os.path.join(self.work_dir, f'{name}.err'), 'rb') as f:
                return f.read().decode(errors='replace')[-2000:]
        except OSError:
            return ''

    @staticmethod
    def stop(process, seconds=5):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(seconds)
            except subprocess.TimeoutExpired:
                pass
        # The group's other members (a browser's helpers) go too.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        process.wait()
        if process.stdout:
            process.stdout.close()

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)


# ---- what the simulator serves and what the service answers ----

def ean13(digits12):
    total = sum(int(d) * (1 if i % 2 == 0 else 3) for i, d in enumerate(digits12))
    return digits12 + str((10 - total % 10) % 10)


def generated_records(count):
    """The records `pdt simulate --records N` serves, as (barcode, quantity)."""
    return [(ean13('460' + str(i + 1).zfill(9)), str(1 + (i * 7) % 24)) for i in range(count)]


# The service's login token, which scripts send with every request.
TOKEN = None


def http_get(url, accept='application/json', binary=False):
    request = urllib.request.Request(url, headers={'Accept': accept, 'X-PDT-Token': TOKEN})
    with urllib.request.urlopen(request, timeout=10) as response:
        body = response.read()
        return response.headers.get('Content-Type', ''), body if binary else body.decode()


def api(base, path):
    return json.loads(http_get(base + path)[1])


# ---- the page ----

def start_browser(processes):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu',
                     '--disable-dev-shm-usage', '--disable-background-networking',
                     '--disable-extensions', '--no-first-run', '--lang=en-US',
                     '--window-size=1280,1000'):
        options.add_argument(argument)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    service = Service(CHROMEDRIVER, popen_kw={'start_new_session': True,
                                               'preexec_fn': _die_with_parent})
    driver = webdriver.Chrome(service=service, options=options)
    service.process.name = 'chromedriver'
    processes.started.append(service.process)
    return driver


def quit_browser(driver):
    """Ends the browser of start_browser, if there is one."""
    if driver is None:
        return
    try:
        driver.quit()
    except Exception:  # the browser may be gone already
        pass


def table_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#records tbody tr')]"
        ".map(tr => [...tr.cells].map(td => td.textContent));")


def wait_for(driver, what, condition, seconds=WAIT_SECONDS):
    try:
        WebDriverWait(driver, seconds, poll_frequency=0.1).until(lambda d: condition())
    except TimeoutException:
        raise Failure(f'{what}: not within {seconds} s; the page shows {len(table_rows(driver))} '
                      f'rows, reason {text_of(driver, "reason")!r}, '
                      f'counts {text_of(driver, "counts")!r}') from None


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def shown(driver, element_id):
    return driver.find_element(By.ID, element_id).is_displayed()


def wait_for_end(driver):
    wait_for(driver, 'the download shown as ended',
             lambda: shown(driver, 'reason') and driver.find_element(By.ID, 'read').is_enabled())


# ---- the cases ----

class Run:
    def __init__(self, pdt, out_dir, work_dir, processes):
        self.pdt = pdt
        self.out_dir = out_dir
        self.work_dir = work_dir
        self.processes = processes
        self.link = os.path.join(work_dir, 'tty')
        self.simulator = None
        self.base = None
        self.driver = None

    def start_simulator(self, *args):
        """A simulated terminal on the link the service reads; the one before is gone."""
        if self.simulator:
            self.processes.stop(self.simulator)
        self.simulator = self.processes.start(
            'simulator', [self.pdt, 'simulate', '--link', self.link, *args])
        self.processes.first_line(self.simulator)

    def start_service(self):
        ini = os.path.join(self.work_dir, 'Driver_.ini')
        with open(ini, 'w', encoding='ascii') as f:
            f.write(f'[PDT]\nc_CountFldNum={QUANTITY_FIELD}\n')
        serve = self.processes.start('serve', [
            self.pdt, 'serve', '--device', self.link, '--listen', '127.0.0.1:0', '--ini', ini,
            '--token-file', os.path.join(self.work_dir, 'token')])
        global TOKEN
        line = self.processes.first_line(serve)
        match = re.fullmatch(r'(http://[^\s/]+)/\?token=([0-9a-f]{64})', line.strip())
        check(match, f'pdt serve printed no login address first: {line!r}')
        self.login = match.group(0)
        self.base = match.group(1)
        TOKEN = match.group(2)

    def logged_in(self):
        """The page without login says how to get in; the printed address logs in."""
        driver = self.driver
        driver.get(self.base + '/')
        check('Open the address that pdt serve printed' in driver.find_element(By.TAG_NAME, 'body').text,
              f'the page without login shows {driver.page_source[:300]!r}')
        driver.get(self.login)
        wait_for(driver, 'the clean address', lambda: driver.current_url == self.base + '/')
        wait_for(driver, 'the device shown', lambda: text_of(driver, 'device') == self.link)
        # Reading the console's log empties it: the 401s of the visit before
        # the login were meant.
        driver.get_log('browser')

    def click_read(self):
        """Presses Read and waits until the service runs the new download."""
        driver = self.driver
        status = api(self.base, '/api/status')
        wait_for(driver, 'the Read button enabled',
                 lambda: driver.find_element(By.ID, 'read').is_enabled())
        driver.find_element(By.ID, 'read').click()
        wait_for(driver, 'a new download',
                 lambda: api(self.base, '/api/status')['download'] != status['download'])

    def last_download(self):
        status = api(self.base, '/api/status')
        check(status['download'] is not None, 'the service names no download')
        return api(self.base, f"/api/downloads/{status['download']}")

    def whole_download(self):
        driver = self.driver  # the simulator of --records RECORDS is running
        driver.get(self.base + '/')
        wait_for(driver, 'the device shown', lambda: text_of(driver, 'device') == self.link)
        check(text_of(driver, 'read') == 'Read the terminal',
              f"the button reads {text_of(driver, 'read')!r}")
        settings = text_of(driver, 'settings')
        check('9600' in settings, f'the line settings lack the speed: {settings!r}')

        self.click_read()
        wait_for(driver, f'{RECORDS} records in the table',
                 lambda: len(table_rows(driver)) == RECORDS)
        wait_for_end(driver)

        download = self.last_download()
        check(download['state'] == 'ended' and download['ending'] == 'complete',
              f'the download did not complete: {download}')
        expected = generated_records(RECORDS)
        rows = table_rows(driver)
        check(rows == [[str(i + 1), b, q] for i, (b, q) in enumerate(expected)],
              f'the table differs from the simulator\'s records: {rows[:3]}...')
        records = api(self.base, f"/api/downloads/{download['id']}/records")
        check([[r['barcode'], str(r['quantity'])] for r in records] == [r[1:] for r in rows],
              'the table differs from GET /records')

        progress = driver.find_element(By.ID, 'progress')
        check(progress.get_attribute('value') == str(RECORDS)
              and progress.get_attribute('max') == str(RECORDS),
              f"the bar stands at {progress.get_attribute('value')} of "
              f"{progress.get_attribute('max')}")
        check(text_of(driver, 'counts') == f'{RECORDS} / {RECORDS}',
              f"the counts read {text_of(driver, 'counts')!r}")
        check(text_of(driver, 'reason') == 'All records received.',
              f"the end reads {text_of(driver, 'reason')!r}")
        check('records/s' in text_of(driver, 'rate'), 'no rate shown')
        self.check_saves(expected)
        self.screenshots()

    def check_saves(self, expected):
        driver = self.driver
        csv_link = driver.find_element(By.ID, 'save-csv')
        json_link = driver.find_element(By.ID, 'save-json')
        check(csv_link.get_attribute('aria-disabled') == 'false', 'Save CSV is disabled')
        xlsx_link = driver.find_element(By.ID, 'save-xlsx')
        names = [link.get_attribute('download') for link in (csv_link, xlsx_link, json_link)]
        # The terminal's file name and the download's start, as the service names them.
        stem = self.last_download()['save_name']
        check(re.fullmatch(r'DATA-\d{8}-\d{6}', stem or '')
              and names == [f'{stem}.csv', f'{stem}.xlsx', f'{stem}.json'],
              f'saved as {names!r} (save_name {stem!r})')
        content_type, _ = http_get(xlsx_link.get_attribute('href'), accept='*/*', binary=True)
        check(content_type.startswith('application/vnd.openxmlformats'),
              f'Save XLSX gives {content_type}')
        content_type, text = http_get(csv_link.get_attribute('href'), accept='*/*')
        check(content_type.startswith('text/csv'), f'Save CSV gives {content_type}')
        check(list(csv.reader(io.StringIO(text))) == [['barcode', 'quantity']] +
              [list(r) for r in expected], f'Save CSV gives other records: {text[:200]!r}')
        content_type, text = http_get(json_link.get_attribute('href'), accept='*/*')
        check(content_type.startswith('application/json'), f'Save JSON gives {content_type}')
        check([(r['barcode'], str(r['quantity'])) for r in json.loads(text)] == expected,
              'Save JSON gives other records')

    def screenshots(self):
        driver = self.driver
        driver.set_window_size(1280, 1000)
        driver.save_screenshot(os.path.join(self.out_dir, 'serve-page.png'))
        driver.set_window_size(390, 844)
        wait_for(driver, 'the page laid out for a phone',
                 lambda: driver.execute_script('return window.innerWidth') <= 400, 5)
        overflow = driver.execute_script(
            'return document.documentElement.scrollWidth - window.innerWidth')
        check(overflow <= 0, f'at a phone width the page is {overflow} px too wide')
        driver.save_screenshot(os.path.join(self.out_dir, 'serve-page-phone.png'))
        driver.set_window_size(1280, 1000)

    def markup_shown_as_text(self):
        """Texts from the terminal never become markup on the page; a quantity that
        is no number (here markup too) is shown as it came and named in the end, with
        the field that held whole numbers in every record (the second) offered."""
        driver = self.driver
        records = [('<img src=x onerror="document.title=\'injected\'">', '1'),
                   ('<b id="injected">bold</b>', '2'),
                   ('&lt &#60 "quoted" \'single\'', '<u id="quantity-markup">3</u>')]
        data = os.path.join(self.work_dir, 'markup.csv')
        with open(data, 'w', encoding='utf-8') as f:  # no ';' inside: the field separator
            f.writelines(f'{barcode};7;{quantity}\n' for barcode, quantity in records)
        file_name = '<i id="file-markup">F</i>'
        self.start_simulator('--csv', data, '--file-name', file_name)
        self.click_read()
        wait_for(driver, 'the markup records in the table',
                 lambda: len(table_rows(driver)) == len(records))
        wait_for_end(driver)
        check([tuple(row[1:]) for row in table_rows(driver)] == records,
              f'records shown otherwise: {table_rows(driver)}')
        check(text_of(driver, 'file') == f'File: {file_name}',
              f"the file name reads {text_of(driver, 'file')!r}")
        found = driver.execute_script(
            "return document.querySelectorAll("
            "'#injected, #file-markup, #quantity-markup, #records img').length")
        check(found == 0 and driver.title != 'injected', 'a terminal text became markup')
        wait_for(driver, 'the quantity that is no number named',
                 lambda: '1 of the records have a quantity' in text_of(driver, 'reason'), 5)
        check('Field 2 holds whole numbers in every record: try 2 as the quantity field.'
              in text_of(driver, 'reason'), f"no field offered: {text_of(driver, 'reason')!r}")

    def cancelled_download(self):
        driver = self.driver
        # About a third of a second before each answer: a download of many seconds.
        self.start_simulator('--records', str(RECORDS), '--turnaround-us', '300000')
        self.click_read()
        # The counts of this download: some of RECORDS (the rows before are another's).
        wait_for(driver, 'a first record',
                 lambda: re.fullmatch(rf'[1-9]\d* / {RECORDS}', text_of(driver, 'counts')))
        driver.find_element(By.ID, 'cancel').click()
        wait_for_end(driver)
        download = self.last_download()
        check(download['ending'] == 'cancelled', f'the download ended otherwise: {download}')
        reason = text_of(driver, 'reason')
        check(reason.startswith('The download was cancelled.'), f'the reason reads {reason!r}')
        if download['message']:
            check(download['message'] in reason, f"the reason lacks {download['message']!r}")
        check('warn' in driver.find_element(By.ID, 'reason').get_attribute('class'),
              'an early end is not marked as such')
        rows = table_rows(driver)
        check(0 < len(rows) == download['received'] < RECORDS,
              f"{len(rows)} rows for {download['received']} records received")
        check(not driver.find_element(By.ID, 'cancel').is_enabled(), 'Cancel stays enabled')

    def reloaded_in_russian(self):
        """A page opened after the end shows that download, in the browser's language."""
        driver = self.driver
        download = self.last_download()
        agent = driver.execute_script('return navigator.userAgent')
        driver.execute_cdp_cmd('Emulation.setUserAgentOverride',
                               {'userAgent': agent, 'acceptLanguage': 'ru-RU,ru'})
        driver.refresh()
        wait_for(driver, 'the last download shown again',
                 lambda: len(table_rows(driver)) == download['received'] and shown(driver, 'reason'))
        check(text_of(driver, 'read') == 'Считать терминал',
              f"the button reads {text_of(driver, 'read')!r}")
        check(text_of(driver, 'reason').startswith('Прием отменен.'),
              f"the reason reads {text_of(driver, 'reason')!r}")

    def followed_by_polling(self):
        """A browser without EventSource follows the download through the API alone."""
        driver = self.driver
        driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                               {'source': 'delete window.EventSource;'})
        self.start_simulator('--records', str(RECORDS))
        driver.refresh()
        check(driver.execute_script('return window.EventSource === undefined'),
              'EventSource is still there')
        self.click_read()
        wait_for(driver, f'{RECORDS} records in the table by polling',
                 lambda: len(table_rows(driver)) == RECORDS)
        wait_for_end(driver)
        expected = generated_records(RECORDS)
        check(table_rows(driver) == [[str(i + 1), b, q] for i, (b, q) in enumerate(expected)],
              'the polled table differs from the simulator\'s records')

    def console_errors(self):
        errors = [entry for entry in self.driver.get_log('browser')
                  if entry['level'] == 'SEVERE']
        check(not errors, f'the browser console has errors: {errors}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--pdt', required=True)
    parser.add_argument('--out', required=True, help='folder for the screenshots')
    args = parser.parse_args()

    if webdriver is None:
        print(f'SKIPPED: Selenium is missing ({SELENIUM_ERROR}); scripts/setup.sh installs '
              'python3-selenium')
        return SKIP
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            print(f'SKIPPED: {program} is missing; scripts/setup.sh installs chromium and '
                  'chromium-driver')
            return SKIP

    # A time-out of the test runner (SIGTERM) still cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix='pdt-browser-') as work_dir:
        processes = Processes(work_dir)
        run = Run(os.path.abspath(args.pdt), args.out, work_dir, processes)
        case = 'setup'
        try:
            run.start_simulator('--records', str(RECORDS))
            run.start_service()
            run.driver = start_browser(processes)
            for case, step in (('login', run.logged_in),
                               ('whole download', run.whole_download),
                               ('markup from the terminal', run.markup_shown_as_text),
                               ('cancelled download', run.cancelled_download),
                               ('reloaded in Russian', run.reloaded_in_russian),
                               ('followed by polling', run.followed_by_polling),
                               ('browser console', run.console_errors)):
                step()
                print(f'ok: {case}')
        except Failure as failure:
            print(f'FAILED ({case}): {failure}')
            print(f'pdt serve stderr: {processes.stderr_of("serve")}')
            return 1
        finally:
            quit_browser(run.driver)
            processes.stop_all()
    print(f'screenshots in {args.out}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
