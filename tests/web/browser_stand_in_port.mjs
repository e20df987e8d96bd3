// A stand-in for a Web Serial SerialPort whose bytes travel over a loopback
// WebSocket to the relay, which passes them to the simulated terminal's pty:
// headless Chromium offers no port chooser and never lists a pty.
//
// It behaves as Chrome's SerialPort does where the library must get it right:
// open() once, close() refused while a stream is locked, and a line error
// (ParityError, FramingError, ...) errors the current `readable` and puts a
// new one in its place; a fatal one (NetworkError) leaves none.
//
// faults: {lineErrorAt: N, lineError: 'ParityError'} errors the stream once
// the terminal's N-th byte has been delivered (none lost), the rest of the
// bytes coming through the next stream.
export class StandInPort {
  constructor(url, faults = {}) {
    this.url = url;
    this.faults = faults;
    this.readable = null;
    this.writable = null;
    this.opened = false;
    this.closed = false;
    this.openOptions = null;
    this.received = 0;        // bytes from the terminal, delivered
    this.streamsMade = 0;
    this.closeRefused = null;
    this.events = [];
  }

  async open(options) {
    if (this.opened) throw new DOMException('The port is already open.', 'InvalidStateError');
    this.openOptions = options;
    const socket = new WebSocket(this.url);
    socket.binaryType = 'arraybuffer';
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new DOMException('relay unreachable', 'NetworkError'));
    });
    this.socket = socket;
    this.opened = true;
    this.newReadable();
    socket.onmessage = (event) => this.deliver(new Uint8Array(event.data));
    socket.onclose = () => {
      if (!this.closed && this.controller) {
        this.fatal(new DOMException('The device has been lost.', 'NetworkError'));
      }
    };
    this.writable = new WritableStream({
      write: (chunk) => {
        if (socket.readyState !== WebSocket.OPEN) {
          throw new DOMException('The device has been lost.', 'NetworkError');
        }
        socket.send(Uint8Array.from(chunk));
      },
    });
  }

  newReadable() {
    this.streamsMade++;
    this.readable = new ReadableStream({
      start: (controller) => { this.controller = controller; },
    });
  }

  deliver(bytes) {
    const at = this.faults.lineErrorAt;
    if (at !== undefined && this.received < at && this.received + bytes.length >= at) {
      const before = at - this.received;
      this.push(bytes.subarray(0, before));
      const name = this.faults.lineError || 'ParityError';
      this.events.push(`${name} after ${at} bytes`);
      if (name === 'NetworkError') {
        this.fatal(new DOMException('The device has been lost.', name));
        return;
      }
      this.controller.error(new DOMException(`A ${name} was detected.`, name));
      this.newReadable();
      this.push(bytes.subarray(before));
      return;
    }
    this.push(bytes);
  }

  push(bytes) {
    if (!bytes.length || !this.controller) return;
    this.controller.enqueue(Uint8Array.from(bytes));
    this.received += bytes.length;
  }

  fatal(error) {
    this.controller.error(error);
    this.controller = null;
    this.readable = null;
  }

  async close() {
    if ((this.readable && this.readable.locked) || (this.writable && this.writable.locked)) {
      this.closeRefused = `readable locked: ${!!(this.readable && this.readable.locked)}, ` +
                          `writable locked: ${!!(this.writable && this.writable.locked)}`;
      throw new TypeError('Cannot close a port with a locked stream.');
    }
    this.closed = true;
    this.controller = null;
    this.readable = null;
    this.writable = null;
    this.socket.close();
    await new Promise((resolve) => {
      if (this.socket.readyState === WebSocket.CLOSED) resolve();
      else this.socket.addEventListener('close', resolve);
    });
  }
}
