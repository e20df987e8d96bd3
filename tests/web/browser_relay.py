"""A relay between loopback WebSockets and ptys, for the browser test.

A page in headless Chromium cannot open a pty through Web Serial (there is no
port chooser, and a pty is never listed), so the test's stand-in SerialPort
sends its bytes over a WebSocket to ws://127.0.0.1:PORT/?pty=PATH, and this
relay writes them to PATH (the simulated terminal's pty) and sends back what
the terminal answers. It keeps both directions of each connection, the bytes
on the wire as a transcript has them.

A hang-up of the pty (the simulator dropping the line) closes the WebSocket,
which the stand-in port reports as the device lost.
"""
import asyncio
import os
import threading
import tty
import urllib.parse

import websockets


class Session:
    def __init__(self, pty):
        self.pty = pty
        self.sent = bytearray()       # PC to terminal: what the page wrote
        self.received = bytearray()   # terminal to PC: what the page was given
        self.received_before_last_send = 0  # of `received`, when the page last wrote
        self.ended = threading.Event()


class Relay:
    """Runs in a thread of its own; `url(pty)` is what the stand-in opens."""

    def __init__(self):
        self.sessions = []
        self._lock = threading.Lock()
        self._loop = asyncio.new_event_loop()
        self._started = threading.Event()
        self._stop = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._started.wait(10):
            raise RuntimeError('the relay did not start')

    def url(self, pty):
        return f'ws://127.0.0.1:{self.port}/?' + urllib.parse.urlencode({'pty': pty})

    def last_session(self):
        with self._lock:
            return self.sessions[-1] if self.sessions else None

    def stop(self):
        self._loop.call_soon_threadsafe(self._stop.set_result, None)
        self._thread.join(10)

    def _run(self):
        asyncio.set_event_loop(self._loop)
        self._loop.run_until_complete(self._serve())

    async def _serve(self):
        self._stop = self._loop.create_future()
        async with websockets.serve(self._handle, '127.0.0.1', 0, max_size=None) as server:
            self.port = server.sockets[0].getsockname()[1]
            self._started.set()
            await self._stop

    async def _handle(self, websocket, path=None):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(path or websocket.path).query)
        session = Session(query['pty'][0])
        with self._lock:
            self.sessions.append(session)
        fd = os.open(session.pty, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        outgoing = asyncio.Queue()
        loop = asyncio.get_running_loop()

        def readable():
            try:
                data = os.read(fd, 65536)
            except OSError:  # EIO: the terminal dropped the line
                data = b''
            if not data:
                loop.remove_reader(fd)
                outgoing.put_nowait(None)
                return
            session.received += data
            outgoing.put_nowait(data)

        async def forward():
            while (data := await outgoing.get()) is not None:
                await websocket.send(data)
            await websocket.close()

        loop.add_reader(fd, readable)
        forwarding = asyncio.ensure_future(forward())
        try:
            async for message in websocket:
                session.sent += message
                session.received_before_last_send = len(session.received)
                view = memoryview(message)
                while view:
                    view = view[os.write(fd, view):]
        except websockets.ConnectionClosed:
            pass
        finally:
            loop.remove_reader(fd)
            forwarding.cancel()
            os.close(fd)
            session.ended.set()
