#!/usr/bin/python3
"""The PC's side of the terminal download as a plain pyserial loop.

One thread: read whatever the terminal has sent, step the protocol over it,
write the replies, read again. No rings, no second thread: the yardstick for
pdt's reply latency in bench/run-benchmarks.sh (the simulator times both).

    pyserial_pc.py DEVICE [--table N]

Reads table N (0) and ends with ESC once every announced record is in; prints
the number of records to stdout.
"""
import argparse
import sys

import serial

STX, ETX, ENQ, ACK, BEL, ESC = 0x02, 0x03, 0x05, 0x06, 0x07, 0x1B


class Pc:
    """The PC's state machine, one received byte per step, as the driver has it."""

    def __init__(self, table):
        self.table = table
        self.state = 0
        self.header = bytearray()
        self.records = 0
        self.fields = 0
        self.field = 0
        self.received = 0
        self.left = 0
        self.sum = 0
        self.done = False

    def step(self, b, out):
        s = self.state
        if s in (0, 2, 3, 4, 9, 10) and b != ACK or s == 1 and b != BEL:
            raise SystemExit(f"pyserial_pc: byte {b:#04x} out of turn in state {s}")
        if s == 0:
            out += b"U"
            self.state = 1
        elif s == 1:
            out += b"T"
            self.state = 2
        elif s == 2:
            out.append(ENQ)
            self.state = 3
        elif s == 3:
            out += bytes([STX]) + b"RX" + bytes([ETX])
            self.state = 4
        elif s == 4:
            self.state = 5
        elif s == 5:
            if b != STX:
                raise SystemExit("pyserial_pc: no header")
            self.header.clear()
            self.state = 6
        elif s == 6:
            if b != ETX:
                self.header.append(b)
                return
            d = self.header[self.table * 17:self.table * 17 + 17]
            self.records = int(d[8:13])
            self.fields = int(d[14:16])
            out += bytes([ACK, ENQ])
            self.state = 9
        elif s == 9:
            out += bytes([STX]) + b"CU" + bytes([0x30 + self.table, ETX])
            self.state = 10
        elif s == 10:
            out.append(ENQ)
            self.state = 11
        elif s in (11, 14):
            self.left, self.sum = b, 0
            self.state = s + 1 if b else s + 2
        elif s in (12, 15):
            self.left -= 1
            self.sum = (self.sum + b) & 0xFF
            if self.left == 0:
                self.state = s + 1
        elif s in (13, 16):
            if b != self.sum:
                return
            out.append(ACK)
            self.state = 14
            if s == 13:
                self.field = 0
                return
            self.field += 1
            if self.field == self.fields:
                self.field = 0
                self.received += 1
            if self.received == self.records:
                out.append(ESC)
                self.done = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("device")
    parser.add_argument("--table", type=int, default=0)
    args = parser.parse_args()
    line = serial.Serial(args.device, 9600, timeout=30)
    pc = Pc(args.table)
    line.write(bytes([ENQ]))
    while not pc.done:
        data = line.read(line.in_waiting or 1)
        if not data:
            sys.exit("pyserial_pc: the terminal fell silent")
        out = bytearray()
        for b in data:
            pc.step(b, out)
            if pc.done:
                break
        if out:
            line.write(out)
    line.close()
    print(pc.received)


if __name__ == "__main__":
    main()
